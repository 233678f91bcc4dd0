// Where a window's history may go, and what its context menu offers.

#include <gtest/gtest.h>

#include <string>

#include "content_policy/context_menu_policy.h"
#include "content_policy/history_rule.h"
#include "content_policy/window_navigation.h"

namespace kesta::content_policy {
namespace {

TEST(HistoryRule, NoStepBackToTheShellsPagesOnceTheAppShowed) {
  const std::string loading = "data:text/html;base64,bG9hZGluZw==";
  const std::string failure = "data:text/html;base64,ZmFpbHVyZQ==";
  HistoryRule rule;
  rule.note_shell_page(loading);
  // Before the app: the shell's pages are where the window is anyway.
  EXPECT_TRUE(rule.allows_step_to(loading));
  rule.note_committed(false);
  rule.note_shell_page(failure);
  EXPECT_TRUE(rule.allows_step_to(failure));
  rule.note_committed(true);
  EXPECT_FALSE(rule.allows_step_to(loading));
  EXPECT_FALSE(rule.allows_step_to(failure));
  EXPECT_TRUE(rule.allows_step_to("http://127.0.0.1:4001/first"));
  // A later page of the shell's (a crash page) changes nothing.
  rule.note_committed(false);
  EXPECT_FALSE(rule.allows_step_to(loading));
  EXPECT_TRUE(rule.allows_step_to("http://127.0.0.1:4001/second"));
}

TEST(WindowHistory, AStepBackToTheLoadingPageIsRefusedOnceTheAppShowed) {
  static const config::ShellConfig config = *config::make_shell_config();
  WindowNavigation window("main", config, [](std::string_view) { return true; });
  const std::string loading = "data:text/html;base64,bG9hZGluZw==";
  const std::string app = "http://127.0.0.1:33343/";
  const auto now = WindowNavigation::Clock::now();
  window.shell_load(loading);
  window.load_committed(loading);
  window.shell_load(app);
  window.filter_built(std::nullopt);
  // The way to the app itself, and a step back before it showed, go.
  EXPECT_FALSE(window.navigation({app}, now).stop_engine);
  EXPECT_FALSE(window.navigation({loading, Initiation::not_known, false, true}, now).stop_engine);
  window.load_committed(app);
  EXPECT_TRUE(window.is_shell_page(loading));
  EXPECT_FALSE(window.is_shell_page(app));
  const auto refused = window.navigation({loading, Initiation::user_gesture, false, true}, now);
  EXPECT_TRUE(refused.stop_engine);
  ASSERT_EQ(refused.lines.size(), 1u);
  EXPECT_EQ(refused.lines[0].text,
            "window \"main\": refused a step through the history to data:text/html;base64,... (34 bytes)");
  EXPECT_FALSE(refused.load || refused.go_back || refused.open_in_browser);
  // The app's own pages, by the history or not, and the shell's own load.
  EXPECT_FALSE(window.navigation({app + "second", Initiation::not_known, false, true}, now).stop_engine);
  EXPECT_FALSE(window.navigation({loading}, now).stop_engine);
}

TEST(ContextMenu, OnlyWhatWorksInAnApp) {
  using I = ContextItem;
  using F = ContextItemFate;
  const ContextSituation nothing_of_the_apps;
  ContextSituation the_apps;
  the_apps.link = the_apps.image = the_apps.media = AddressOwner::app;
  ContextSituation with_tools;
  with_tools.developer_tools = true;
  struct Case {
    I item;
    const ContextSituation& situation;
    F fate;
  };
  const Case cases[] = {
      {I::cut, nothing_of_the_apps, F::keep},
      {I::paste, nothing_of_the_apps, F::keep},
      {I::select_all, nothing_of_the_apps, F::keep},
      {I::spelling_guess, nothing_of_the_apps, F::keep},
      {I::learn_spelling, nothing_of_the_apps, F::keep},
      {I::copy, nothing_of_the_apps, F::keep},
      {I::copy_link, nothing_of_the_apps, F::keep},
      {I::copy_image, nothing_of_the_apps, F::keep},
      {I::media_play, nothing_of_the_apps, F::keep},
      {I::download_link, the_apps, F::save_link},
      {I::download_image, the_apps, F::save_image},
      {I::download_media, the_apps, F::save_media},
      {I::download_link, nothing_of_the_apps, F::drop},
      {I::download_image, nothing_of_the_apps, F::drop},
      {I::download_media, nothing_of_the_apps, F::drop},
      {I::inspect_element, nothing_of_the_apps, F::drop},
      {I::inspect_element, with_tools, F::keep},
      {I::go_back, the_apps, F::drop},
      {I::go_forward, the_apps, F::drop},
      {I::stop, the_apps, F::drop},
      {I::reload, the_apps, F::drop},
      {I::open_link, the_apps, F::drop},
      {I::open_link_in_new_window, the_apps, F::drop},
      {I::open_image_in_new_window, the_apps, F::drop},
      {I::open_frame_in_new_window, the_apps, F::drop},
      {I::open_media_in_new_window, the_apps, F::drop},
      {I::no_guesses_found, nothing_of_the_apps, F::drop},
      {I::input_methods, nothing_of_the_apps, F::drop},
      {I::other, with_tools, F::drop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.item));
    EXPECT_EQ(context_item_fate(c.item, c.situation), c.fate);
  }
  EXPECT_EQ(save_item_label(F::save_link), "Save Link As…");
  EXPECT_EQ(save_item_label(F::keep), "");
}

}  // namespace
}  // namespace kesta::content_policy
