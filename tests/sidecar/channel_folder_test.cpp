/*
 * Makes run folders on the real file system and checks where they land, who may enter them and
 * what is left once they go. create() is called with a parent, which is accepted or refused as it
 * stands, or without one, when TMPDIR and then XDG_RUNTIME_DIR decide. The mode of the parent is
 * what separates acceptance from refusal, and a refusal must carry text that tells the user why.
 */
#include "sidecar/channel_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/shell_test_support.h"
#include "support/scoped_env.h"

namespace kesta::sidecar {
namespace {

namespace fs = std::filesystem;

TEST(ChannelFolder, IsPrivateWhateverTheUmaskAndGoesWithEverythingInIt) {
  test::TempDir parent;
  ASSERT_FALSE(parent.path().empty());
  // With a umask of 0 nothing is masked off, so the 0700 checked below has to come from create()
  // itself. The umask belongs to the whole process and is put back before any assertion can
  // return.
  const mode_t saved = ::umask(0);
  auto made = ChannelFolder::create(parent.path() + "/");
  ::umask(saved);
  ASSERT_TRUE(made) << made.error().message;
  const std::string path = (*made)->path();
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(parent.path()));
  EXPECT_EQ((*made)->socket_path(), path + "/desktop_heartbeat_kesta.sock");

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // What the backend leaves behind: a socket's place, a nested folder, and a
  // link out of the folder whose target must survive.
  auto outside = parent / "outside.txt";
  std::ofstream(outside) << "kept";
  fs::create_directories(path + "/release_tmp/nested");
  std::ofstream(path + "/release_tmp/nested/file") << "x";
  // The link points at the parent itself, so a removal that followed it would take outside.txt
  // along.
  fs::create_symlink(parent.path(), path + "/link-out");

  // Dropping the held object is what deletes the folder, which is why its path was copied first.
  made->reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(outside));
}

TEST(ChannelFolder, TwoRunsNeverShareAFolder) {
  test::TempDir parent;
  auto first = ChannelFolder::create(parent.path());
  auto second = ChannelFolder::create(parent.path());
  // Both folders are alive here, so the second cannot pass by taking over a name the first gave
  // up.
  ASSERT_TRUE(first && second);
  EXPECT_NE((*first)->path(), (*second)->path());
}

TEST(ChannelFolder, AParentThatCannotHoldItIsAnError) {
  for (const std::string& parent : {std::string(), std::string("/nonexistent/kesta-parent")}) {
    auto made = ChannelFolder::create(parent);
    ASSERT_FALSE(made) << parent;
    EXPECT_FALSE(made.error().message.empty());
  }
}

TEST(ChannelFolder, OnlyWhereNobodyElseCanRenameIt) {
  struct Case {
    const char* name;
    mode_t parent_mode;
    // What a refusal says; empty: the folder is made there.
    const char* refusal;
  };
  const Case cases[] = {
      {"the user's own, closed to others", 0700, ""},
      {"the user's own, readable by others", 0755, ""},
      {"open to all with the sticky bit, as /tmp", 01777, ""},
      {"open to all without the sticky bit", 0777, "where other users may replace it"},
      {"open to the group without the sticky bit", 0770, "where other users may replace it"},
  };
  for (const auto& c : cases) {
    test::TempDir base;
    const std::string parent = base / "parent";
    ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
    // mkdir() is subject to the umask and chmod() is not: under 022, a folder asked for as 0777
    // would come out 0755 and be accepted.
    ASSERT_EQ(::chmod(parent.c_str(), c.parent_mode), 0);
    auto made = ChannelFolder::create(parent);
    if (std::string(c.refusal).empty()) {
      ASSERT_TRUE(made) << c.name << ": " << made.error().message;
      EXPECT_EQ(fs::path((*made)->path()).parent_path(), fs::path(parent)) << c.name;
    } else {
      ASSERT_FALSE(made) << c.name;
      EXPECT_NE(made.error().message.find(c.refusal), std::string::npos)
          << c.name << ": " << made.error().message;
      // The reason must also name the parent, so that the user knows which folder to change.
      EXPECT_NE(made.error().message.find("lies in " + parent), std::string::npos) << made.error().message;
      // Nothing is left behind where it was refused.
      EXPECT_TRUE(fs::is_empty(parent)) << c.name;
    }
  }
}

TEST(ChannelFolder, AnUnsafeTemporaryFolderGivesWayToTheRuntimeFolderOrToAReason) {
  test::TempDir base;
  const std::string shared = base / "shared";
  const std::string runtime = base / "runtime";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  test::ScopedEnv tmpdir("TMPDIR", shared.c_str());
  {
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.c_str());
    auto made = ChannelFolder::create();
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(fs::path((*made)->path()).parent_path(), fs::path(runtime));
  }
  // The inner scope has ended, so the variable is now taken away and neither candidate is left.
  // The message must then explain both.
  test::ScopedEnv no_xdg("XDG_RUNTIME_DIR", nullptr);
  auto made = ChannelFolder::create();
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message.find("lies in " + shared + ", where other users may replace it"),
            std::string::npos)
      << made.error().message;
  EXPECT_NE(made.error().message.find("XDG_RUNTIME_DIR is not set"), std::string::npos)
      << made.error().message;
}

}  // namespace
}  // namespace kesta::sidecar
