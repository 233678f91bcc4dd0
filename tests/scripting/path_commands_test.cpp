#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "config/permissions.h"
#include "config/shell_config.h"
#include "platform/headless/headless_platform.h"
#include "scripting/paths/path_commands.h"
#include "tests/scripting/shell_app_fixture.h"

namespace kesta::scripting {
namespace {

using namespace kesta::platform;

using Json = nlohmann::json;

constexpr char LOCAL_PAGE[] = "http://localhost:4000/";

class PathCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = config::make_shell_config();
    ASSERT_TRUE(config);
    identifier = config->identity.identifier;
    AppBuilder builder;
    auto scripts = ScriptInterface::install(builder);
    PathRoots roots{platform.user_folders(), [this] { return temp; }, [this] { return state_home; }};
    for (auto& [operation, handler] : path_commands(std::move(roots))) {
      scripts->add(operation, handler);
    }
    auto built = build_shell_app(platform, std::move(builder));
    ASSERT_TRUE(built);
    app = *built;
  }

  Result<Json> request(const std::string& operation, const Json& args, const std::string& url = LOCAL_PAGE) {
    return page_request(*app, "main", url, operation, args);
  }

  headless::HeadlessPlatform platform;
  AppHandle app;
  std::string identifier;
  std::optional<std::string> temp = "/tmp/kesta-test";
  std::string state_home = "/home/headless/.local/state";
};

TEST_F(PathCommands, TheStandardFoldersAndTheApplicationsOwn) {
  const std::string home(headless::HeadlessPlatform::HEADLESS_HOME);
  struct Case {
    const char* directory;
    std::string folder;
  };
  const Case cases[] = {
      {"home", home},
      {"documents", home + "/Documents"},
      {"config", home + "/.config"},
      {"app_data", home + "/.local/share/" + identifier},
      {"app_config", home + "/.config/" + identifier},
      {"app_cache", home + "/.cache/" + identifier},
      {"app_log", "/home/headless/.local/state/" + identifier},
      {"temp", "/tmp/kesta-test"},
  };
  for (const auto& c : cases) {
    auto folder = request("path:resolve_directory", {{"directory", c.directory}});
    ASSERT_TRUE(folder) << c.directory << ": " << folder.error().message;
    EXPECT_EQ(*folder, c.folder) << c.directory;
  }
  auto below = request("path:resolve_directory", {{"directory", "app_data"}, {"path", "db//./x.sqlite"}});
  ASSERT_TRUE(below) << below.error().message;
  EXPECT_EQ(*below, home + "/.local/share/" + identifier + "/db/x.sqlite");
}

TEST_F(PathCommands, AFolderTheDesktopDoesNotNameIsAnError) {
  auto runtime = request("path:resolve_directory", {{"directory", "runtime"}});
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error().message, "this desktop has no runtime folder");

  // A relative folder would depend on the shell's working folder.
  temp = "tmp";
  auto relative = request("path:resolve_directory", {{"directory", "temp"}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message, "this desktop has no temp folder");
  temp.reset();
  EXPECT_FALSE(request("path:resolve_directory", {{"directory", "temp"}}));
}

TEST_F(PathCommands, WrongArgumentsAreErrorAnswers) {
  struct Case {
    const char* operation;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"path:resolve_directory", Json::object(), "\"directory\" must be a string"},
      {"path:resolve_directory", {{"directory", 3}}, "\"directory\" must be a string"},
      {"path:resolve_directory", {{"directory", "Home"}}, nullptr},
      {"path:resolve_directory",
       {{"directory", "home"}, {"path", true}},
       "\"path\" must be a string when given"},
      {"path:resolve_directory",
       {{"directory", "home"}, {"path", "/etc"}},
       "\"path\" must be relative to the folder"},
      {"path:resolve_directory",
       {{"directory", "data"}, {"path", "a/../../b"}},
       "\"path\" must stay inside the folder"},
      {"path:resolve", Json::object(), "\"paths\" must be a list of strings"},
      {"path:resolve", {{"paths", "/a"}}, "\"paths\" must be a list of strings"},
      {"path:resolve", {{"paths", {"/a", 1}}}, "\"paths\" must be a list of strings"},
      {"path:resolve", {{"paths", {"a", "b"}}}, "\"paths\" must hold an absolute path"},
      {"path:join", {{"paths", {{"nested"}}}}, "\"paths\" must be a list of strings"},
      {"path:join", {{"paths", nullptr}}, "\"paths\" must be a list of strings"},
      {"path:normalize", Json::object(), "\"path\" must be a string"},
      {"path:normalize", {{"path", Json::array()}}, "\"path\" must be a string"},
      {"path:directory_name", {{"path", 1.5}}, "\"path\" must be a string"},
      {"path:extension", {{"path", false}}, "\"path\" must be a string"},
      {"path:base_name", {{"path", "/a"}, {"suffix", 1}}, "\"suffix\" must be a string when given"},
      {"path:base_name", {{"suffix", ".x"}}, "\"path\" must be a string"},
      {"path:is_absolute", {{"path", Json::object()}}, "\"path\" must be a string"},
  };
  for (const auto& c : cases) {
    auto answer = request(c.operation, c.args);
    ASSERT_FALSE(answer) << c.operation << " " << c.args.dump() << " gave " << answer->dump();
    if (c.error) {
      EXPECT_EQ(answer.error().message, c.error) << c.operation << " " << c.args.dump();
    } else {
      EXPECT_TRUE(answer.error().message.starts_with("\"directory\" must be one of home, desktop"))
          << answer.error().message;
    }
  }
}

TEST_F(PathCommands, ThePureOperationsAnswerThroughTheInterface) {
  EXPECT_EQ(request("path:join", {{"paths", {"/a", "b", "../c"}}}).value(), "/a/c");
  EXPECT_EQ(request("path:resolve", {{"paths", {"/a", "b", "/c", "d"}}}).value(), "/c/d");
  EXPECT_EQ(request("path:base_name", {{"path", "/a/b.txt"}, {"suffix", ".txt"}}).value(), "b");
  EXPECT_EQ(request("path:is_absolute", {{"path", "a"}}).value(), false);
}

TEST_F(PathCommands, TheBackendsPagesGetNone) {
  auto refused = request("path:resolve_directory", {{"directory", "home"}}, "http://127.0.0.1:4123/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "not allowed: path:resolve_directory");
}

}  // namespace
}  // namespace kesta::scripting
