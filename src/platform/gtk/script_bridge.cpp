#include "platform/gtk/script_bridge.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/gtk/c_owned.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/page_scripts.h"

namespace kesta::platform::gtk {

namespace {

// The isolated world that holds the shell's half of the interface. Page
// scripts run in the main world and cannot see into it.
constexpr const char* BRIDGE_WORLD = "kesta";
constexpr const char* HANDLER_NAME = "kesta";

// The page's half: `invoke` sends the request as a DOM event on the top
// window and waits for the matching reply event.
constexpr const char* PAGE_SCRIPT = R"JS((() => {
  if (window.__KESTA__) return;
  let next = 1;
  const pending = new Map();
  // Subscription identifier to callback, for this document only.
  const listeners = new Map();
  window.addEventListener("kesta:event", (event) => {
    if (typeof event.detail !== "string") return;
    let message;
    try { message = JSON.parse(event.detail); } catch (e) { return; }
    if (message === null || !Array.isArray(message.ids)) return;
    for (const id of message.ids) {
      const callback = listeners.get(id);
      if (!callback) continue;
      try {
        callback({ id, event: message.event, window: message.window, payload: message.payload });
      } catch (error) {
        // One listener that throws must not keep the event from the others.
        setTimeout(() => { throw error; });
      }
    }
  });
  window.addEventListener("kesta:reply", (event) => {
    if (typeof event.detail !== "string") return;
    let reply;
    try { reply = JSON.parse(event.detail); } catch (e) { return; }
    const entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (reply.ok) entry.resolve(reply.value); else entry.reject(new Error(reply.error));
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    window.dispatchEvent(new CustomEvent("kesta:request", {
      detail: JSON.stringify({ id, cmd, args: args === undefined ? {} : args }) }));
  });
  Object.defineProperty(window, "__KESTA__", { value: Object.freeze({
    invoke,
    // Calls `callback({id, event, window, payload})` for every `event` that
    // reaches this document, until unlisten(id) or the document's end.
    async listen(event, callback) {
      if (typeof callback !== "function") throw new TypeError("listen needs a callback function");
      const id = await invoke("event:listen", { event });
      listeners.set(id, callback);
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
      return invoke("event:unlisten", { id });
    } }) });
})();)JS";

// Drag areas: the element pressed must carry the marker itself, so that a
// button inside a title bar stays a button. Appended to the page's half with
// the marker's name as a JSON string in front.
constexpr const char* DRAG_SCRIPT = R"JS(;
  window.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.hasAttribute(marker)) return;
    const cmd = event.detail === 2 ? "window:internal_toggle_maximize" : "window:start_dragging";
    window.__KESTA__.invoke(cmd).catch(() => {});
  }, true);
})();)JS";

// The shell's half, in the isolated world: it reads the document's address
// itself and posts "<address>\n<request>" to the shell.
constexpr const char* WORLD_SCRIPT = R"JS((() => {
  const MAX_BYTES = @MAX_BYTES@;
  const handler = window.webkit.messageHandlers.kesta;
  // This document's name, drawn when it begins: events go only to the
  // document that subscribed, never to the one that replaces it.
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const DOCUMENT = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  Object.defineProperty(window, "@DELIVER@", { value: (document, detail) => {
    if (document !== DOCUMENT) return false;
    window.dispatchEvent(new CustomEvent("kesta:event", { detail }));
    return true;
  } });
  const reply = (detail) =>
    window.dispatchEvent(new CustomEvent("kesta:reply", { detail: JSON.stringify(detail) }));
  window.addEventListener("kesta:request", (event) => {
    if (typeof event.detail !== "string") return;
    let request;
    try { request = JSON.parse(event.detail); } catch (e) { return; }
    if (request === null || typeof request !== "object") return;
    const id = request.id;
    const body = JSON.stringify({ cmd: request.cmd, args: request.args });
    // What the shell would refuse anyway need not cross into its process.
    if (body.length > MAX_BYTES) {
      reply({ id, ok: false, error: "invalid request: it is too large" });
      return;
    }
    handler.postMessage(window.location.href + "\n" + DOCUMENT + "\n" + body).then(
      (value) => reply({ id, ok: true, value }),
      (error) => reply({ id, ok: false,
                         error: String(error && error.message !== undefined ? error.message : error) }));
  });
})();)JS";

// The isolated world's function that hands an event to its document.
constexpr const char* DELIVER_FUNCTION = "__kestaDeliver";

struct Bridge {
  WebKitWebView* view;  // owns the content manager that owns this bridge
  ScriptRequestSink sink;
};

// A document's name as the isolated world draws it: 32 lower-case hex digits.
bool is_document_name(std::string_view name) {
  return name.size() == 32 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The page's reply, held from the request until its answer, which may come
// later: it keeps WebKit's reply and the script context its value is made
// in. One dropped unanswered rejects the page's promise, so that a page
// still there does not wait for ever; a page that has gone gets nothing
// either way.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)), m_context(GObjectPtr<JSCContext>::ref(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!m_answered) webkit_script_message_reply_return_error_message(m_reply, "the request was not answered");
    webkit_script_message_reply_unref(m_reply);
  }

  void answer(const Result<std::string>& answered) noexcept {
    if (m_answered) return;
    m_answered = true;
    std::string error = "the answer could not be read";
    if (answered) {
      auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(m_context.get(), answered->c_str()));
      if (value) {
        webkit_script_message_reply_return_value(m_reply, value.get());
        return;
      }
    } else {
      error = answered.error().message;
    }
    webkit_script_message_reply_return_error_message(m_reply, error.c_str());
  }

 private:
  WebKitScriptMessageReply* m_reply;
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
  bridge.sink(document_url, document, body, [pending](Result<std::string> answered) { pending->answer(answered); });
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
  const std::string script = std::string(DELIVER_FUNCTION) + "(" + nlohmann::json(document).dump() + ", " +
                             nlohmann::json(detail).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                             ")";
  // The top frame only, in the interface's own world: frames of other
  // origins never see it.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), BRIDGE_WORLD,
                                      nullptr, nullptr, delivered_cb, make_for_c<Delivery>(Delivery{std::move(done)}));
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

  std::string world_source = WORLD_SCRIPT;
  constexpr std::string_view LIMIT_PLACEHOLDER = "@MAX_BYTES@";
  world_source.replace(world_source.find(LIMIT_PLACEHOLDER), LIMIT_PLACEHOLDER.size(),
                       std::to_string(MAX_SCRIPT_REQUEST_BYTES));
  constexpr std::string_view DELIVER_PLACEHOLDER = "@DELIVER@";
  world_source.replace(world_source.find(DELIVER_PLACEHOLDER), DELIVER_PLACEHOLDER.size(), DELIVER_FUNCTION);
  WebKitUserScript* world = webkit_user_script_new_for_world(
      world_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      BRIDGE_WORLD, allow_list.data(), nullptr);
  webkit_user_content_manager_add_script(manager, world);
  webkit_user_script_unref(world);
  std::string page_source = PAGE_SCRIPT;
  if (!drag_region_attribute.empty()) {
    page_source += "(() => {\n  const marker = " + nlohmann::json(drag_region_attribute).dump() + DRAG_SCRIPT;
  }
  WebKitUserScript* page =
      webkit_user_script_new(page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
  webkit_user_content_manager_add_script(manager, page);
  webkit_user_script_unref(page);
}

}  // namespace kesta::platform::gtk
