#pragma once

// Local content in two windows of the headless platform, "main" and
// "second", each showing a document of its own, with the shell's table; a
// request is answered as parsed JSON, now (request()) or whenever it comes
// (request_later(), with pump_until_answered()).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/headless/headless_platform.h"
#include "tests/scripting/shell_app_fixture.h"

namespace kesta::scripting {

inline constexpr const char* LOCAL_PAGE = "http://localhost:4000/";

class LocalPages : public ::testing::Test {
 protected:
  using Json = nlohmann::json;

  // What comes back for one request, once it has.
  struct Later {
    bool answered = false;
    bool ok = false;
    Json value;
    std::string error;
    Result<Json> result() const { return ok ? Result<Json>(value) : Result<Json>(Error{error}); }
  };

  // `builder` holds what the test registers besides the shell's defaults.
  void build(AppBuilder builder = {}) {
    auto built = build_shell_app(platform, std::move(builder));
    ASSERT_TRUE(built) << built.error().message;
    handle = *built;
    app().start(nullptr);
    app().add_window("second");
    app().show_page("main", LOCAL_PAGE, "doc-main");
    app().show_page("second", LOCAL_PAGE, "doc-second");
  }

  platform::headless::HeadlessApp& app() { return platform::headless::HeadlessPlatform::of(*handle); }
  ScriptInterface& scripts() { return *script_interface(*handle); }

  std::shared_ptr<Later> request_later(const std::string& cmd, const Json& args = Json::object(),
                                       const std::string& label = "main",
                                       const std::string& document = "doc-main") {
    auto later = std::make_shared<Later>();
    const Json body = {{"cmd", cmd}, {"args", args}};
    app().handle_script_request(label, LOCAL_PAGE, body.dump(), document,
                                [later](Result<std::string> answer) {
                                  later->answered = true;
                                  later->ok = answer.has_value();
                                  if (answer) {
                                    later->value = Json::parse(*answer);
                                  } else {
                                    later->error = answer.error().message;
                                  }
                                });
    return later;
  }

  Result<Json> request(const std::string& cmd, const Json& args = Json::object(),
                       const std::string& label = "main", const std::string& document = "doc-main") {
    auto later = request_later(cmd, args, label, document);
    if (!later->answered) return Error{"no answer yet"};
    return later->result();
  }

  // Pumps the main thread's tasks until the answer has come or `timeout`
  // has passed.
  bool pump_until_answered(const Later& later, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!later.answered && std::chrono::steady_clock::now() < deadline) {
      app().pump_for(std::chrono::milliseconds(20));
    }
    return later.answered;
  }

  std::string error_of(const Result<Json>& answer) {
    return answer ? "(answered " + answer->dump() + ")" : answer.error().message;
  }

  platform::headless::HeadlessPlatform platform;
  AppHandle handle;
};

}  // namespace kesta::scripting
