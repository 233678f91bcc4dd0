#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/permissions.h"
#include "config/shell_config.h"
#include "platform/headless/headless_platform.h"
#include "tests/scripting/shell_app_fixture.h"

namespace kesta::scripting {
namespace {

using namespace kesta::platform;

TEST(ScriptRequestParsing, MalformedBodiesAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::string body;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"", "empty"},
      {"not json", "not JSON"},
      {"[\"app:version\"]", "an array"},
      {"{}", "no cmd"},
      {"{\"cmd\": 7}", "cmd is a number"},
      {"{\"cmd\": \"app:version\", \"args\": \"x\"}", "args is a string"},
      {"{\"cmd\": \"app:version\", \"args\": []}", "args is an array"},
      {"{\"cmd\": \"app:version\"} {}", "two texts"},
      {std::string("{\"cmd\": \"app:version\"}\0 trailing", 32), "a NUL byte and more after the text"},
      {"{\"cmd\": \"a\", \"args\": {\"x\": " + std::string(100, '[') + std::string(100, ']') + "}}",
       "too deep"},
      {"{\"cmd\": \"a\", \"args\": {\"x\": \"" + std::string(MAX_SCRIPT_REQUEST_BYTES, 'y') + "\"}}",
       "too large"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_script_request(c.body);
    EXPECT_FALSE(parsed) << c.why;
    if (!parsed) {
      EXPECT_EQ(parsed.error().message.rfind("invalid request", 0), 0u) << c.why;
    }
  }
}

TEST(ScriptRequestParsing, ArgumentsDefaultToAnEmptyObject) {
  for (const char* body : {"{\"cmd\": \"app:version\"}", "{\"cmd\": \"app:version\", \"args\": null}"}) {
    auto parsed = parse_script_request(body);
    ASSERT_TRUE(parsed) << body;
    EXPECT_EQ(parsed->operation, "app:version");
    EXPECT_EQ(parsed->args, nlohmann::json::object());
  }
  auto nested = parse_script_request("{\"cmd\": \"x:y\", \"args\": {\"a\": {\"b\": [1, 2]}}, \"extra\": 1}");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->args["a"]["b"][1], 2);
}

// The shell's own configuration and table, with a recorder for one
// operation that the table allows to local content and one it grants nobody.
class ScriptRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    AppBuilder builder;
    auto scripts = ScriptInterface::install(builder);
    scripts->add("window:set_title", [this](App&, const ScriptCall& call) -> Result<nlohmann::json> {
      calls.push_back(call.window_label + " " + call.page_url + " " + call.args.dump());
      if (!call.args.contains("title")) return Error{"\"title\" must be a string"};
      return nlohmann::json(nullptr);
    });
    scripts->add("log:write", [this](App&, const ScriptCall&) -> Result<nlohmann::json> {
      calls.push_back("log:write ran");
      return nlohmann::json(nullptr);
    });
    scripts->add("app:name", [](App&, const ScriptCall&) -> Result<nlohmann::json> {
      throw std::runtime_error("broken");
    });
    auto built = build_shell_app(platform, std::move(builder));
    ASSERT_TRUE(built);
    app = *built;
  }

  Result<std::string> request(const std::string& label, const std::string& url, const std::string& body) {
    return app->handle_script_request(label, url, body);
  }

  headless::HeadlessPlatform platform;
  AppHandle app;
  std::vector<std::string> calls;
};

TEST_F(ScriptRequests, TheTableDecidesBeforeTheOperationRuns) {
  struct Case {
    const char* label;
    const char* url;
    const char* body;
    const char* answer;  // the JSON text of the value, or the error
    bool ok;
  };
  const Case cases[] = {
      // Local content reads what the application knows of itself.
      {"main", "http://localhost:4000/", R"({"cmd":"app:version"})", "\"0.11.1\"", true},
      {"other", "http://localhost:4000/x", R"({"cmd":"app:identifier"})", "\"app.kesta\"", true},
      // The backend's pages may not, in any window.
      {"main", "http://127.0.0.1:4500/", R"({"cmd":"app:version"})", "not allowed: app:version", false},
      // The built-in pages are data: addresses, which get nothing.
      {"main", "data:text/html;base64,AAAA", R"({"cmd":"window:is_fullscreen"})",
       "not allowed: window:is_fullscreen", false},
      // Allowed, but the headless platform has no windows to ask.
      {"main", "http://127.0.0.1:4500/", R"({"cmd":"window:is_fullscreen"})", "this platform has no windows",
       false},
      // Only the packaged backend may be asked for, and without arguments.
      {"main", "http://localhost:4000/", R"({"cmd":"process:run","args":{"program":"desktop"}})",
       "process:run needs the child-process facility", false},
      {"main", "http://localhost:4000/",
       R"({"cmd":"process:run","args":{"program":"desktop","args":["-x"]}})", "not allowed: process:run",
       false},
      {"main", "http://localhost:4000/", R"({"cmd":"process:run","args":{"program":"desktop","args":"-x"}})",
       "not allowed: process:run", false},
      {"main", "http://localhost:4000/", R"({"cmd":"process:run","args":{"program":"/bin/sh"}})",
       "not allowed: process:run", false},
      // Unknown operations are simply not in the table.
      {"main", "http://localhost:4000/", R"({"cmd":"app:exit"})", "not allowed: app:exit", false},
      // A failing or throwing operation answers with its error.
      {"main", "http://localhost:4000/", R"({"cmd":"window:set_title"})", "\"title\" must be a string",
       false},
      {"main", "http://localhost:4000/", R"({"cmd":"app:name"})", "app:name failed: broken", false},
  };
  for (const auto& c : cases) {
    auto answer = request(c.label, c.url, c.body);
    ASSERT_EQ(static_cast<bool>(answer), c.ok) << c.url << " " << c.body;
    EXPECT_EQ(c.ok ? *answer : answer.error().message, c.answer) << c.url << " " << c.body;
  }
}

TEST_F(ScriptRequests, AnAllowedOperationSeesTheWindowThePageAndTheArguments) {
  auto answer =
      request("main", "http://localhost:4000/app", R"({"cmd":"window:set_title","args":{"title":"t"}})");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, "null");
  EXPECT_EQ(calls, (std::vector<std::string>{"main http://localhost:4000/app {\"title\":\"t\"}"}));

  auto refused =
      request("main", "http://127.0.0.1:4000/", R"({"cmd":"window:set_title","args":{"title":"t"}})");
  EXPECT_FALSE(refused);
  EXPECT_EQ(calls.size(), 1u) << "a refused request must not run";
}

TEST_F(ScriptRequests, TheLoggingCommandIsRefusedToEveryPage) {
  for (const char* url : {"http://localhost:4000/", "kesta://localhost/index.html", "http://127.0.0.1:4000/",
                          "data:text/html,x", "about:blank"}) {
    for (const char* label : {"main", "other"}) {
      auto answer = request(label, url, R"({"cmd":"log:write","args":{"message":"m"}})");
      ASSERT_FALSE(answer) << url;
      EXPECT_EQ(answer.error().message, "not allowed: log:write") << url;
    }
  }
  EXPECT_TRUE(calls.empty());
}

TEST(ScriptRequestsWithoutTable, EveryRequestIsRefused) {
  headless::HeadlessPlatform platform;
  auto config = config::make_shell_config();
  ASSERT_TRUE(config);
  AppBuilder with_interface;
  ScriptInterface::install(with_interface);
  auto app = platform.build(std::move(with_interface), std::move(config.value()));
  ASSERT_TRUE(app);
  auto answer = (*app)->handle_script_request("main", "http://localhost:4000/", R"({"cmd":"app:version"})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "not allowed: app:version");
  // Without a script interface at all, pages get nothing either.
  auto bare = platform.build(AppBuilder{}, config::make_shell_config().value());
  ASSERT_TRUE(bare);
  EXPECT_FALSE((*bare)->handle_script_request("main", "http://localhost:4000/", R"({"cmd":"app:version"})"));
  EXPECT_FALSE((*bare)->is_local_content("main", "http://localhost:4000/"));
}

}  // namespace
}  // namespace kesta::scripting
