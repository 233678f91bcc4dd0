#pragma once

// The web engine as the windows see it: one WebPage per window, made by the
// WebEngine.
//
// The engine lives in a module of its own, libkesta-web.so beside the shell's
// executable, which the shell loads once its first window is on screen:
// loading WebKit and the libraries it pulls in takes longer than putting up
// the window, and the window would otherwise wait for it. Only the module
// links WebKit; this header names none of its types. Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/shell_config.h"
#include "platform/page_scripts.h"

namespace kesta::platform::gtk {

// Answers one request from the page now showing `page_url`, sent by the
// document named `document` (a name its script interface drew at random
// when the document began): `reply` takes the JSON text of the value, or the
// error message the page's promise is rejected with, now or later.
using ScriptRequestSink = std::function<void(std::string_view page_url, std::string_view document,
                                             std::string_view body, ScriptReply reply)>;

// WebKit's editing commands, by the names WebKit gives them (the module
// checks that they agree with its WEBKIT_EDITING_COMMAND_* names).
namespace editing_command {
inline constexpr char UNDO[] = "Undo";
inline constexpr char REDO[] = "Redo";
inline constexpr char CUT[] = "Cut";
inline constexpr char COPY[] = "Copy";
inline constexpr char PASTE[] = "Paste";
inline constexpr char SELECT_ALL[] = "SelectAll";
}  // namespace editing_command

struct SandboxCheck {
  bool available = false;
  // Why the sandbox cannot start, when it cannot.
  std::string reason;
};

// One window's web view with what keeps it in order: the navigation policy,
// the script interface, the recovery from an ended web process, and the log
// lines of failed loads.
class WebPage {
 public:
  virtual ~WebPage() = default;
  // The web view, owned by the box it was packed into.
  virtual GtkWidget* widget() const = 0;
  // The shell's own navigation, which the navigation policy never stops.
  virtual void load(const std::string& url) = 0;
  // One of WebKit's editing commands (editing_command::COPY, ...).
  virtual void execute_editing_command(const char* command) = 0;
  // The address of the document shown now; empty before the first.
  virtual std::string current_url() const = 0;
  // Hands an event (`detail`, a JSON text) to the top document's listeners
  // if that document is still the one named `document`; `done` learns
  // later, on the main thread, whether it was.
  virtual void deliver_script_event(const std::string& document, const std::string& detail,
                                    std::function<void(bool delivered)> done) = 0;
  // Opens the engine's inspector for this view when it is closed, closes it
  // when it is open; says whether it is open now. It opens only on local
  // content. The first opening turns on the view's developer extras, which
  // a later document that is not local content turns off again.
  virtual Result<bool> toggle_inspector() = 0;
  // The page zoom (1.0 is the page's own size), kept across navigations.
  virtual void set_zoom(double level) = 0;
  // Opens the desktop's print dialog for the page, as window.print() does.
  virtual void print() = 0;
  // Finding text in the page, for the find bar: find() starts a new search
  // (case-insensitive, wrapping around) and marks every match, the next and
  // previous move between them, stop_finding() takes the marks away. The
  // listener learns after each step whether there was a match.
  virtual void find(const std::string& text) = 0;
  virtual void find_next() = 0;
  virtual void find_previous() = 0;
  virtual void stop_finding() = 0;
  virtual void set_find_listener(std::function<void(bool found)> listener) = 0;
};

struct WebPageSpec {
  std::string label;
  // Both outlive the page.
  const config::ShellConfig* config = nullptr;
  const config::WindowConfig* window = nullptr;
  // Empty: the pages get no script interface.
  ScriptRequestSink script_requests;
  // Called when the top frame shows a new document (a navigation, a
  // reload, a recovery).
  std::function<void()> on_document_changed;
  // Whether the document at an address is local content at this moment
  // (for the developer tools): the shell's content scheme, or the
  // front-end address while the user's own server is behind it. Empty: no
  // page is.
  std::function<bool(std::string_view url)> is_local_content;
};

class WebEngine {
 public:
  virtual ~WebEngine() = default;
  // Settles WebKit's sandbox for the default web context, which every view
  // uses, before the first view exists.
  virtual void apply_sandbox(const SandboxCheck& check) = 0;
  // Packs a new web view into `content`, below what is there, painted in the
  // window's background until its first page paints, with the keyboard
  // focus. It has loaded nothing yet.
  virtual std::unique_ptr<WebPage> create_page(GtkBox* content, const WebPageSpec& spec) = 0;
  // The version of the WebKitGTK library loaded, "major.minor.micro".
  virtual std::string runtime_version() const = 0;
};

// What the module exports: the engine, which lives as long as the process.
using WebEngineEntry = WebEngine* (*)();
inline constexpr char WEB_ENGINE_ENTRY[] = "kesta_web_engine";
inline constexpr char WEB_MODULE_FILE[] = "libkesta-web.so";

}  // namespace kesta::platform::gtk
