#pragma once

// What a window's web view is to do after one event of its navigation: the
// answer of WindowNavigation, which the toolkit's glue carries out. Plain
// data.

#include <optional>
#include <string>
#include <vector>

#include "platform/log_sink.h"

namespace kesta::content_policy {

// One line for the log, its address already cut to the loggable form.
struct LogLine {
  platform::LogLevel level = platform::LogLevel::Info;
  std::string text;

  bool operator==(const LogLine&) const = default;
};

// Carried out in this order: the engine's question is answered, the lines
// are logged, then the rest is done.
struct NavigationSteps {
  // The engine's own handling ends here: the navigation is ignored, or the
  // failed load is settled (the window stays on its page, no error page).
  bool stop_engine = false;
  std::vector<LogLine> lines;
  // Build the top frame's content filter from these rules (JSON) and report
  // the outcome to WindowNavigation::filter_built().
  std::optional<std::string> build_filter;
  // Go back in the window's history, where it can; else load `load`.
  bool go_back = false;
  // Load this address in the window's top frame.
  std::optional<std::string> load;
  // Give this address to the desktop's default browser, then report the
  // outcome with hand_off_outcome().
  std::optional<std::string> open_in_browser;
};

}  // namespace kesta::content_policy
