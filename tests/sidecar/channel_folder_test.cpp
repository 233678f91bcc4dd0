#include "sidecar/channel_folder.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/shell_test_support.h"

namespace kesta::sidecar {
namespace {

namespace fs = std::filesystem;

TEST(ChannelFolder, IsPrivateWhateverTheUmaskAndGoesWithEverythingInIt) {
  test::TempDir parent;
  ASSERT_FALSE(parent.path().empty());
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
  fs::create_symlink(parent.path(), path + "/link-out");

  made->reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(outside));
}

TEST(ChannelFolder, TwoRunsNeverShareAFolder) {
  test::TempDir parent;
  auto first = ChannelFolder::create(parent.path());
  auto second = ChannelFolder::create(parent.path());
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

}  // namespace
}  // namespace kesta::sidecar
