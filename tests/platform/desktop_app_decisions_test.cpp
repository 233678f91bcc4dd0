// The window's desktop-app decisions: its keys and zoom steps, how it fits a
// monitor, and the languages its text is spell-checked in.

#include <gtest/gtest.h>

#include <string>

#include "platform/spelling_languages.h"
#include "platform/window_fit.h"
#include "platform/window_keys.h"

namespace kesta::platform {
namespace {

using A = WindowKeyAction;

struct KeyCase {
  KeyPress press;
  std::optional<A> action;
};

TEST(WindowKeys, TheUsualKeysAndNoOthers) {
  const KeyCase cases[] = {
      {{"plus", true, true}, A::zoom_in},
      {{"equal", true}, A::zoom_in},
      {{"KP_Add", true}, A::zoom_in},
      {{"minus", true}, A::zoom_out},
      {{"KP_Subtract", true}, A::zoom_out},
      {{"0", true}, A::zoom_reset},
      {{"KP_0", true}, A::zoom_reset},
      {{"F11"}, A::toggle_fullscreen},
      {{"p", true}, A::print},
      {{"f", true}, A::find},
      // Not these: the page's, the desktop's, or a layout's third level.
      {{"f"}, std::nullopt},
      {{"p"}, std::nullopt},
      {{"F11", false, true}, std::nullopt},
      {{"F11", true}, std::nullopt},
      {{"f", true, true}, std::nullopt},
      {{"P", true, true}, std::nullopt},
      {{"0", true, true}, std::nullopt},
      {{"plus", true, false, true}, std::nullopt},
      {{"f", true, false, false, true}, std::nullopt},
      {{"F11", false, false, false, true}, std::nullopt},
      {{"q", true}, std::nullopt},
      {{"Escape"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.press.key) + (c.press.control ? " control" : "") +
                 (c.press.shift ? " shift" : "") + (c.press.alt ? " alt" : "") +
                 (c.press.super ? " super" : ""));
    EXPECT_EQ(window_key_action(c.press), c.action);
  }
}

TEST(WindowKeys, ZoomWalksTheStepsAndStopsAtTheEnds) {
  EXPECT_DOUBLE_EQ(zoom_after(A::zoom_in, 1.0), 1.1);
  EXPECT_DOUBLE_EQ(zoom_after(A::zoom_out, 1.0), 0.9);
  EXPECT_DOUBLE_EQ(zoom_after(A::zoom_reset, 2.5), 1.0);
  // A level between steps goes to the next step, one the engine rounded to
  // the same step.
  EXPECT_DOUBLE_EQ(zoom_in_from(1.3), 1.5);
  EXPECT_DOUBLE_EQ(zoom_out_from(1.3), 1.25);
  EXPECT_DOUBLE_EQ(zoom_in_from(1.1001), 1.25);
  EXPECT_DOUBLE_EQ(zoom_in_from(3.0), 3.0);
  EXPECT_DOUBLE_EQ(zoom_out_from(0.3), 0.3);
  // Up and down again is where it started.
  double level = 1.0;
  for (int i = 0; i < 4; ++i) level = zoom_in_from(level);
  for (int i = 0; i < 4; ++i) level = zoom_out_from(level);
  EXPECT_DOUBLE_EQ(level, 1.0);
}

struct FitCase {
  const char* what;
  Size requested, minimum, work_area, frame;
  WindowFit expected;
};

TEST(FitWindow, ClampsSizeAndMinimumToTheWorkArea) {
  const FitCase cases[] = {
      {"room to spare", {1680, 1050}, {960, 640}, {2560, 1600}, {0, 30}, {{1680, 1050}, {960, 640}}},
      // 1920x1200 at scale 2: the minimum's height does not fit either.
      {"scale 2 on 1920x1200", {1680, 1050}, {960, 640}, {960, 600}, {0, 30}, {{960, 570}, {960, 570}}},
      {"frame on both axes", {1680, 1050}, {960, 640}, {1280, 720}, {10, 40}, {{1270, 680}, {960, 640}}},
      {"a request below the minimum", {300, 200}, {960, 640}, {2560, 1600}, {0, 0}, {{960, 640}, {960, 640}}},
      {"no minimum", {800, 600}, {0, 0}, {640, 480}, {0, 0}, {{640, 480}, {0, 0}}},
      {"a work area smaller than the frame", {800, 600}, {100, 100}, {20, 20}, {40, 40}, {{1, 1}, {1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fit_window(c.requested, c.minimum, c.work_area, c.frame), c.expected);
  }
}

TEST(SpellingLanguages, TheUsersLanguagesAsDictionaryNames) {
  using L = std::vector<std::string>;
  EXPECT_EQ(spelling_languages({"de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "en_GB@euro", "en_GB", "C"}),
            (L{"de_AT", "de", "en_GB"}));
  EXPECT_EQ(spelling_languages({"C.UTF-8", "C"}), (L{"en_US"}));
  EXPECT_EQ(spelling_languages({"POSIX"}), (L{"en_US"}));
  EXPECT_EQ(spelling_languages({}), (L{"en_US"}));
}

}  // namespace
}  // namespace kesta::platform
