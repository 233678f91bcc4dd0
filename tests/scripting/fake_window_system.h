/*
 * Stands in for the real window system when the script interface is tested. A test fills the map
 * of windows and the list of screens, lets the code under test find a window by its label, and
 * then reads that window's recorded actions. Queries answer constants or fields the test sets, and
 * some calls always fail so that the passing on of errors can be checked.
 */
#pragma once

// A window system of the test's own for the script interface's tests: its
// windows record what they are asked to do and answer fixed values.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace kesta::scripting::fakes {

using namespace kesta::platform;

// A window that records what it was asked to do.
class FakeWindow final : public WindowControl {
 public:
  // In call order, with any argument in the text: resizing to 300 by 200 adds "resize 300x200".
  std::vector<std::string> actions;
  // Set by the test alone: maximize() and unmaximize() only record the call and leave this
  // unchanged, as show() and hide() do with visible.
  bool maximized = false;
  bool visible = true;
  // What state() answers for the minimised state: a reason, as a Wayland
  // compositor gives, or the state.
  std::optional<std::string> minimized_unknown;

  std::string title() const override { return "fake"; }
  // A minimised state without a reason set, and any state not named here, answers false.
  Result<bool> state(WindowState state) const override {
    if (state == WindowState::maximized) return maximized;
    if (state == WindowState::visible) return visible;
    if (state == WindowState::minimized && minimized_unknown) return Error{*minimized_unknown};
    return false;
  }
  int scale_factor() const override { return 2; }
  // Inner and outer values differ on purpose of comparison: the frame adds 1 on the left and
  // right, 20 above and 2 below, so 300 by 200 becomes 302 by 222, and a mix-up shows in the
  // numbers.
  ScreenPoint inner_position() const override { return {10, 20}; }
  ScreenPoint outer_position() const override { return {9, 0}; }
  Extent inner_size() const override { return {300, 200}; }
  Extent outer_size() const override { return {302, 222}; }
  std::optional<MonitorInfo> current_monitor() const override { return std::nullopt; }
  ScreenPoint web_view_position() const override { return {0, 0}; }
  Extent web_view_size() const override { return {300, 200}; }
  Result<void> start_dragging() override {
    actions.push_back("drag");
    return {};
  }
  void maximize() override { actions.push_back("maximize"); }
  void unmaximize() override { actions.push_back("unmaximize"); }
  void minimize() override { actions.push_back("minimize"); }
  void set_fullscreen(bool on) override { actions.push_back(on ? "fullscreen" : "windowed"); }
  void set_title(const std::string& title) override { actions.push_back("title " + title); }
  void resize(Extent size) override {
    actions.push_back("resize " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  // Fails without recording anything, so a test looks for the error and not for an action.
  Result<void> center() override { return Error{"the window is not on screen"}; }
  void close() override { actions.push_back("close"); }
  void hide() override { actions.push_back("hide"); }
  void show() override { actions.push_back("show"); }
  void focus() override { actions.push_back("focus"); }
  void set_resizable(bool on) override { actions.push_back(on ? "resizable" : "fixed"); }
  Result<void> set_always_on_top(bool) override { return Error{"no stacking here"}; }
  // Answers true on each call and keeps no state, so it does not really toggle.
  Result<bool> toggle_devtools() override { return true; }
};

class FakeWindowSystem : public WindowSystem {
 public:
  // The transparent comparison lets a string_view be looked up without building a string. A map
  // keeps its elements in place, so a pointer from window() stays valid while other windows are
  // added.
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<MonitorInfo> screens;

  WindowControl* window(std::string_view label) override {
    // An unknown label gives null. Otherwise the pointer refers to the map's own element, which
    // the caller must not delete.
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
  Result<void> open_page_window(const NewWindowRequest&) override { return Error{"not here"}; }
  std::vector<std::string> app_origins() const override { return {}; }
  Theme theme() const override { return Theme::dark; }
  std::vector<MonitorInfo> monitors() const override { return screens; }
  // Stays empty even when screens has entries, so the two answers are independent.
  std::optional<MonitorInfo> primary_monitor() const override { return std::nullopt; }
  Result<ScreenPoint> cursor_position() const override { return Error{"no pointer"}; }
  Result<std::string> runtime_version() const override { return std::string("2.0"); }
};

}  // namespace kesta::scripting::fakes
