#pragma once

// Version differences of WebKitGTK, kept in one place so that the rest of the
// code reads as if there were one version.

#include <webkit2/webkit2.h>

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

// The result of evaluate_javascript as a string; nullptr and `error` set on
// failure. The caller frees the string.
inline gchar* evaluate_javascript_finish_string(WebKitWebView* view, GAsyncResult* result, GError** error) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, error);
  if (!value) return nullptr;
  gchar* text = jsc_value_to_string(value);
  g_object_unref(value);
  return text;
#else
  WebKitJavascriptResult* js = webkit_web_view_run_javascript_finish(view, result, error);
  if (!js) return nullptr;
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(js));
  webkit_javascript_result_unref(js);
  return text;
#endif
}

}  // namespace kesta::platform::gtk::compat
