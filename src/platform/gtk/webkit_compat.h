#pragma once

// Version differences of WebKitGTK, kept in one place so that the rest of the
// code reads as if there were one version.

#include <webkit2/webkit2.h>

#include "platform/gtk/gobject_ptr.h"

namespace kesta::platform::gtk::compat {

// WebKitGTK 2.40 renamed webkit_web_view_run_javascript to
// webkit_web_view_evaluate_javascript and deprecated the old name. Tests use
// this to look into a page.
inline void evaluate_javascript(WebKitWebView* view, const char* script, GCancellable* cancellable,
                                GAsyncReadyCallback callback, gpointer data) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, cancellable, callback, data);
#else
  webkit_web_view_run_javascript(view, script, cancellable, callback, data);
#endif
}

// The result of evaluate_javascript as a string; null and `error` set on
// failure.
inline GCharPtr evaluate_javascript_finish_string(WebKitWebView* view, GAsyncResult* result, GError** error) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(view, result, error));
  if (!value) return nullptr;
  return GCharPtr(jsc_value_to_string(value.get()));
#else
  using JavascriptResultPtr =
      GRefPtr<WebKitJavascriptResult, GRefs<WebKitJavascriptResult, webkit_javascript_result_ref,
                                            webkit_javascript_result_ref, webkit_javascript_result_unref>>;
  auto js = JavascriptResultPtr::adopt(webkit_web_view_run_javascript_finish(view, result, error));
  if (!js) return nullptr;
  return GCharPtr(jsc_value_to_string(webkit_javascript_result_get_js_value(js.get())));
#endif
}

}  // namespace kesta::platform::gtk::compat
