#pragma once

// Where a step through a window's history may go.
//
// The window starts on the shell's loading page and the shell sends it on to
// the backend, so the engine's history holds the loading page behind the
// app's first page (and a failure or crash page wherever one was shown).
// Once the window has shown one of the app's pages, a step back or forward
// to one of the shell's own pages is refused, whatever asked for it: the
// Back of a menu, the mouse's back button, a key, or history.back() from a
// script. Steps between the app's own pages go as before. Pure logic; one
// per window, main thread only.

#include <set>
#include <string>
#include <string_view>

namespace kesta::content_policy {

class HistoryRule {
 public:
  // The shell sent the window to one of its own pages at `url` (not one of
  // the app's).
  void note_shell_page(std::string url);

  // A new top-level document committed; `app_page` says whether it is one of
  // the app's own (the backend's or the front end's).
  void note_committed(bool app_page);

  // Whether a step through the history to `url` may go.
  bool allows_step_to(std::string_view url) const;

  bool app_shown() const { return m_app_shown; }

 private:
  std::set<std::string, std::less<>> m_shell_pages;
  bool m_app_shown = false;
};

}  // namespace kesta::content_policy
