// The web engine's module, libkesta-web.so: the one part of the shell that
// links WebKit. The shell loads it once its first window is on screen.

#include <string>
#include <string_view>

#include "platform/gtk/spell_checking.h"
#include "platform/gtk/web_context.h"
#include "platform/gtk/web_engine.h"
#include "platform/gtk/web_page.h"
#include "platform/gtk/web_sandbox.h"

namespace kesta::platform::gtk {

namespace {

// The menu bar names WebKit's editing commands without WebKit's headers.
constexpr bool same(std::string_view a, std::string_view b) { return a == b; }
static_assert(same(editing_command::UNDO, WEBKIT_EDITING_COMMAND_UNDO) &&
                  same(editing_command::REDO, WEBKIT_EDITING_COMMAND_REDO) &&
                  same(editing_command::CUT, WEBKIT_EDITING_COMMAND_CUT) &&
                  same(editing_command::COPY, WEBKIT_EDITING_COMMAND_COPY) &&
                  same(editing_command::PASTE, WEBKIT_EDITING_COMMAND_PASTE) &&
                  same(editing_command::SELECT_ALL, WEBKIT_EDITING_COMMAND_SELECT_ALL),
              "editing command names");

class WebKitEngine final : public WebEngine {
 public:
  void apply_sandbox(const SandboxCheck& check) override { apply_web_sandbox(shell_web_context(), check); }
  std::unique_ptr<WebPage> create_page(GtkBox* content, const WebPageSpec& spec) override {
    // Every view shares the shell's context, which the first one settles.
    if (!m_context_ready) {
      enable_spell_checking(shell_web_context());
      m_context_ready = true;
    }
    return std::make_unique<WebKitPage>(content, spec);
  }
  std::string runtime_version() const override {
    // The library's own numbers, not the headers' it was built with.
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
           "." + std::to_string(webkit_get_micro_version());
  }

 private:
  bool m_context_ready = false;
};

}  // namespace

}  // namespace kesta::platform::gtk

extern "C" __attribute__((visibility("default"))) kesta::platform::gtk::WebEngine* kesta_web_engine() {
  // Lives as long as the process: the module is never unloaded.
  static kesta::platform::gtk::WebKitEngine engine;
  return &engine;
}
