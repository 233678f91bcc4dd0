#include "platform/gtk/script_bridge.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/gtk/c_owned.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/webkit_ptr.h"
#include "platform/page_scripts.h"

// Made at build time from the scripts in bridge/.
#include "drag_regions_js.h"
#include "isolated_world_js.h"
#include "page_interface_js.h"

namespace kesta::platform::gtk {

namespace {

// The isolated world that holds the shell's half of the interface. Page
// scripts run in the main world and cannot see into it.
constexpr const char* BRIDGE_WORLD = "kesta";
constexpr const char* HANDLER_NAME = "kesta";

// The isolated world's function that hands an event to its document.
constexpr const char* DELIVER_FUNCTION = "__kestaDeliver";

struct Bridge {
  WebKitWebView* view;  // owns the content manager that owns this bridge
  ScriptRequestSink sink;
};

// Puts `value` in place of every `placeholder` in a script.
void fill_in(std::string& script, std::string_view placeholder, std::string_view value) {
  for (size_t at = script.find(placeholder); at != std::string::npos;
       at = script.find(placeholder, at + value.size())) {
    script.replace(at, placeholder.size(), value);
  }
}

// A document's name as the isolated world draws it: 32 lower-case hex digits.
bool is_document_name(std::string_view name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The page's reply, held from the request until its answer, which may come
// later: it keeps WebKit's reply and the script context its value is made
// in. One dropped unanswered rejects the page's promise, so that a page
// still there does not wait for ever; a page that has gone gets nothing
// either way.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(WebKitScriptMessageReplyPtr::ref(reply)), m_context(GObjectPtr<JSCContext>::ref(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!m_answered)
      webkit_script_message_reply_return_error_message(m_reply.get(), "the request was not answered");
  }

  void answer(const Result<std::string>& answered) noexcept {
    if (m_answered) return;
    m_answered = true;
    std::string error = "the answer could not be read";
    if (answered) {
      auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(m_context.get(), answered->c_str()));
      if (value) {
        webkit_script_message_reply_return_value(m_reply.get(), value.get());
        return;
      }
    } else {
      error = answered.error().message;
    }
    webkit_script_message_reply_return_error_message(m_reply.get(), error.c_str());
  }

 private:
  WebKitScriptMessageReplyPtr m_reply;
  GObjectPtr<JSCContext> m_context;
  bool m_answered = false;
};

// Hands the request to the sink, or refuses it at once.
void answer(const Bridge& bridge, JSCValue* message, const std::shared_ptr<PendingReply>& pending) {
  auto refuse = [&pending](std::string message_text) { pending->answer(Error{std::move(message_text)}); };
  if (!jsc_value_is_string(message)) return refuse("invalid request");
  GCharPtr text(jsc_value_to_string(message));
  // "<address>\n<document>\n<request>"
  std::string_view whole(text.get());
  auto first = whole.find('\n');
  if (first == std::string_view::npos) return refuse("invalid request");
  auto second = whole.find('\n', first + 1);
  if (second == std::string_view::npos) return refuse("invalid request");
  std::string_view document_url = whole.substr(0, first);
  std::string_view document = whole.substr(first + 1, second - first - 1);
  std::string_view body = whole.substr(second + 1);
  if (!is_document_name(document)) return refuse("invalid request");
  // A request from a document that is already being replaced speaks for
  // that document, not for the page the view now loads: refuse it.
  const char* view_url = webkit_web_view_get_uri(bridge.view);
  if (!view_url || document_url != view_url) return refuse("the page that sent this request is gone");
  bridge.sink(document_url, document, body,
              [pending](Result<std::string> answered) { pending->answer(answered); });
}

gboolean message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
  auto* bridge = static_cast<Bridge*>(data);
  try {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    try {
      answer(*bridge, message, pending);
    } catch (const std::exception& e) {
      pending->answer(Error{std::string("the request failed: ") + e.what()});
    } catch (...) {
      pending->answer(Error{"the request failed"});
    }
  } catch (...) {
    // Without memory for the holder, WebKit answers the page itself.
  }
  return TRUE;
}

// What a delivery needs until WebKit answers.
struct Delivery {
  std::function<void(bool)> done;
};

void delivered_cb(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  auto delivery = take_from_c<Delivery>(data);
  GErrorPtr error;
  auto value = GObjectPtr<JSCValue>::adopt(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  // An error means that the document has no interface any more (another
  // page, or none): it is not there.
  const bool delivered =
      !error && value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
  try {
    delivery->done(delivered);
  } catch (...) {
    // The event is lost; nothing else may be.
  }
}

}  // namespace

void deliver_script_event(WebKitWebView* view, const std::string& document, const std::string& detail,
                          std::function<void(bool)> done) {
  const std::string script =
      std::string(DELIVER_FUNCTION) + "(" + nlohmann::json(document).dump() + ", " +
      nlohmann::json(detail).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  // The top frame only, in the interface's own world: frames of other
  // origins never see it.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), BRIDGE_WORLD,
                                      nullptr, nullptr, delivered_cb,
                                      make_for_c<Delivery>(Delivery{std::move(done)}));
}

void install_script_bridge(WebKitWebView* view, const std::vector<std::string>& pages,
                           const std::string& drag_region_attribute, ScriptRequestSink sink) {
  std::vector<const gchar*> allow_list;
  for (const auto& pattern : pages) allow_list.push_back(pattern.c_str());
  allow_list.push_back(nullptr);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER_NAME, BRIDGE_WORLD);
  gpointer bridge = make_for_c<Bridge>(view, std::move(sink));
  std::string signal = std::string("script-message-with-reply-received::") + HANDLER_NAME;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(message_cb), bridge, destroy_closure_data<Bridge>,
                        GConnectFlags{});

  std::string world_source = ISOLATED_WORLD_SCRIPT;
  fill_in(world_source, "@MAX_BYTES@", std::to_string(MAX_SCRIPT_REQUEST_BYTES));
  fill_in(world_source, "@DELIVER@", DELIVER_FUNCTION);
  // The manager keeps a reference of its own to each script it is given.
  auto world = WebKitUserScriptPtr::adopt(webkit_user_script_new_for_world(
      world_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      BRIDGE_WORLD, allow_list.data(), nullptr));
  webkit_user_content_manager_add_script(manager, world.get());
  std::string page_source = PAGE_INTERFACE_SCRIPT;
  if (!drag_region_attribute.empty()) {
    std::string drag_source = DRAG_REGIONS_SCRIPT;
    fill_in(drag_source, "@MARKER@", nlohmann::json(drag_region_attribute).dump());
    page_source += drag_source;
  }
  auto page = WebKitUserScriptPtr::adopt(
      webkit_user_script_new(page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr));
  webkit_user_content_manager_add_script(manager, page.get());
}

}  // namespace kesta::platform::gtk
