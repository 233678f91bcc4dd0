/*
 * Checks how the shell reports its packaging type and how it answers operations that mean nothing
 * on this platform. The first test calls packaging_type directly with a made-up set of files, so
 * its result does not depend on the machine. The others send requests through a headless
 * application that the fixture builds afresh for each test, where the page's address decides
 * between an answer and a refusal.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "config/permissions.h"
#include "config/shell_config.h"
#include "platform/headless/headless_platform.h"
#include "scripting/app/app_info_commands.h"
#include "tests/scripting/shell_app_fixture.h"

namespace kesta::scripting {
namespace {

using namespace kesta::platform;

using Json = nlohmann::json;

TEST(AppInfo, ThePackagingTypeFollowsWhereTheProgramLies) {
  const std::set<std::filesystem::path> files = {
      "/opt/Kesta/share/applications/app.kesta.desktop",
      "/home/u/Kesta/share/applications/other.app.desktop",
  };
  // Paths are normalised before the lookup, so a probe spelled
  // /opt/Kesta/bin/../share/applications/app.kesta.desktop still finds the entry listed without
  // the dots.
  auto exists = [&files](const std::filesystem::path& path) {
    return files.contains(path.lexically_normal());
  };
  struct Case {
    const char* folder;
    std::string_view type;
  };
  const Case cases[] = {
      {"/usr/lib/kesta", PACKAGING_DEB},
      {"/usr/lib/kesta/", PACKAGING_DEB},
      {"/usr/lib/../lib/kesta", PACKAGING_DEB},
      {"/usr/lib/kesta/bin", PACKAGING_BUILD_FOLDER},
      {"/usr/local/lib/kesta", PACKAGING_BUILD_FOLDER},
      {"/opt/Kesta/bin", PACKAGING_BUNDLE},
      {"/opt/Kesta/bin/", PACKAGING_BUNDLE},
      // A desktop entry of another application does not make a bundle.
      {"/home/u/Kesta/bin", PACKAGING_BUILD_FOLDER},
      {"/work/kesta/build/src", PACKAGING_BUILD_FOLDER},
  };
  for (const auto& c : cases) EXPECT_EQ(packaging_type(c.folder, "app.kesta", exists), c.type) << c.folder;
}

class AppInfoRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_shell_app(platform);
    // A fatal failure in SetUp keeps the test body from running, so no test uses an empty handle.
    ASSERT_TRUE(built);
    app = *built;
  }

  Result<Json> request(const std::string& operation, const std::string& url,
                       const Json& args = Json::object()) {
    return page_request(*app, "main", url, operation, args);
  }

  // Declared before the handle, so it is destroyed after it.
  headless::HeadlessPlatform platform;
  AppHandle app;
};

TEST_F(AppInfoRequests, WhatHasNoMeaningHereSaysSoAndARefusalStaysARefusal) {
  for (const char* operation :
       {"app:register_listener", "app:remove_listener", "window:activity_name", "window:scene_identifier",
        "notification:create_channel", "notification:delete_channel", "notification:list_channels"}) {
    // Whatever the arguments, even ones of the wrong type.
    auto answer = request(operation, "http://localhost:4000/", {{"id", "x"}, {"label", 3}});
    ASSERT_FALSE(answer) << operation;
    EXPECT_EQ(answer.error().message, std::string(operation) + " is not supported on this platform");

    // The same operation from an address without permission must get the refusal, not the
    // unsupported message: permission is settled first.
    auto refused = request(operation, "http://127.0.0.1:4123/");
    ASSERT_FALSE(refused) << operation;
    EXPECT_EQ(refused.error().message, std::string("not allowed: ") + operation);
  }
}

TEST_F(AppInfoRequests, TheBundleTypeIsOneOfTheThree) {
  // The test program lies in a build folder, where no package puts it.
  auto type = request("app:bundle_type", "kesta://localhost/", {{"ignored", nullptr}});
  ASSERT_TRUE(type) << type.error().message;
  EXPECT_EQ(*type, PACKAGING_BUILD_FOLDER);
  EXPECT_FALSE(request("app:bundle_type", "http://127.0.0.1:4000/"));
}

}  // namespace
}  // namespace kesta::scripting
