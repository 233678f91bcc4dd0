#pragma once

// The engine's side of one window: the WebKitWebView with its navigation
// guard, its script interface, the recovery from an ended web process and
// the log lines of failed loads. Part of the web engine's module; main
// thread only.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "content_policy/web_process_recovery.h"
#include "platform/gtk/context_menu.h"
#include "platform/gtk/download_guard.h"
#include "platform/gtk/dropped_files.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/navigation_guard.h"
#include "platform/gtk/web_engine.h"

namespace kesta::platform::gtk {

class WebKitPage final : public WebPage {
 public:
  WebKitPage(GtkBox* content, const WebPageSpec& spec);
  ~WebKitPage() override;
  WebKitPage(const WebKitPage&) = delete;
  WebKitPage& operator=(const WebKitPage&) = delete;

  GtkWidget* widget() const override { return GTK_WIDGET(m_view.get()); }
  void load(const std::string& url) override { m_navigation->load(url); }
  void execute_editing_command(const char* command) override;
  std::string current_url() const override;
  void deliver_script_event(const std::string& document, const std::string& detail,
                            std::function<void(bool)> done) override;
  Result<bool> toggle_inspector() override;
  void set_zoom(double level) override;
  void print() override;
  void find(const std::string& text) override;
  void find_next() override;
  void find_previous() override;
  void stop_finding() override;
  void set_find_listener(std::function<void(bool found)> listener) override {
    m_find_listener = std::move(listener);
  }

 private:
  static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept;
  static gboolean load_failed_cb(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer data) noexcept;
  static void web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data) noexcept;
  static void inspector_closed_cb(WebKitWebInspector* inspector, gpointer data) noexcept;
  static void found_text_cb(WebKitFindController* finder, guint count, gpointer data) noexcept;
  static void failed_to_find_cb(WebKitFindController* finder, gpointer data) noexcept;
  void recover(WebKitWebProcessTerminationReason reason);
  // Sets the colour the view paints below the page about to load from `uri`.
  void paint_base_for(const char* uri);
  // Closes the inspector and turns the developer extras off, unless the
  // view now shows local content.
  void keep_inspector_to_local_content();

  std::string m_label;
  const config::ShellConfig& m_config;
  // A reference of the page's own: the box owns the widget.
  GObjectPtr<WebKitWebView> m_view;
  // First of the view's handlers: a load the guard blocked is settled before
  // the failure is logged as one.
  std::shared_ptr<NavigationGuard> m_navigation;
  // After the navigation guard, whose verdicts it sees, and gone before it.
  DownloadGuard m_downloads;
  ContextMenuGuard m_context_menu;
  DroppedFiles m_dropped_files;
  content_policy::WebProcessRecovery m_recovery;
  // The window's background, which the shell's own pages share.
  std::optional<config::Rgb8> m_background;
  std::function<void()> m_on_document_changed;
  std::function<bool(std::string_view)> m_is_local_content;
  // Whether the inspector is shown: from the shell's own opening until it
  // closes, by the shell or by the user.
  bool m_inspector_open = false;
  std::function<void(bool)> m_find_listener;
  GObjectPtr<WebKitPrintOperation> m_print;
  // Whether the inspector's "closed" is connected: the inspector is made at
  // the first opening, not with every view.
  bool m_inspector_watched = false;
};

}  // namespace kesta::platform::gtk
