// Another local user (the system user "daemon", played with setpriv) renames
// every run folder that appears in a shared temporary folder and puts a
// folder of theirs, open to all, in its place, as fast as it can. However
// the race goes, the channel's folder is never one of theirs, and a run
// without one always has a reason to print.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sidecar/channel_folder.h"
#include "support/spawned_process.h"

namespace kesta::sidecar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int RUNS = 1000;

constexpr const char* SWAPPER = R"py(
import os, sys
folder = sys.argv[1]
n = 0
while True:
    for name in os.listdir(folder):
        if not name.startswith("kesta-") or ".moved" in name:
            continue
        path = os.path.join(folder, name)
        try:
            os.rename(path, path + ".moved%d" % n)
            os.mkdir(path)
            os.chmod(path, 0o777)
            n += 1
        except OSError:
            pass
)py";

// A folder in /tmp, and its mode made `mode` (the umask aside).
std::string shared_folder(mode_t mode) {
  std::string pattern = "/tmp/kesta-race-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  ::chmod(pattern.c_str(), mode);
  return pattern;
}

class ChannelFolderRace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || ::getpwnam("daemon") == nullptr) GTEST_SKIP() << "needs root and the user daemon";
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
      if (const char* value = std::getenv(name)) m_saved.emplace_back(name, value);
    }
  }
  void TearDown() override {
    m_swapper.reset();
    ::unsetenv("TMPDIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
    std::error_code ignored;
    if (!m_shared.empty()) fs::remove_all(m_shared, ignored);
    if (!m_runtime.empty()) fs::remove_all(m_runtime, ignored);
  }
  // Starts the other user's swapper on `mode` folder as TMPDIR.
  void start(mode_t mode) {
    m_shared = shared_folder(mode);
    m_runtime = shared_folder(0700);
    ASSERT_FALSE(m_shared.empty());
    ASSERT_FALSE(m_runtime.empty());
    ::setenv("TMPDIR", m_shared.c_str(), 1);
    m_swapper.emplace(std::vector<std::string>{"/usr/bin/setpriv", "--reuid=daemon", "--regid=daemon",
                                               "--clear-groups", "/usr/bin/python3", "-c", SWAPPER,
                                               m_shared});
    // Until the swapper runs, nothing is raced.
    std::this_thread::sleep_for(300ms);
  }
  // The folder is a real folder of this user's alone, and stays one.
  static void expect_ours(const std::string& path, int run) {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << "run " << run << ": " << path;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << "run " << run;
    EXPECT_EQ(info.st_uid, ::geteuid()) << "run " << run << ": " << path;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << "run " << run << ": " << path;
  }

  std::string m_shared;
  std::string m_runtime;
  std::optional<test::SpawnedProcess> m_swapper;
  std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(ChannelFolderRace, InAFolderOpenToAllWithoutTheStickyBitTheRuntimeFolderServes) {
  start(0777);
  ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
  for (int run = 0; run < RUNS; ++run) {
    auto made = ChannelFolder::create();
    ASSERT_TRUE(made) << "run " << run << ": " << made.error().message;
    EXPECT_EQ(fs::path((*made)->path()).parent_path(), fs::path(m_runtime)) << "run " << run;
    expect_ours((*made)->path(), run);
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  for (int run = 0; run < RUNS; ++run) {
    auto made = ChannelFolder::create();
    ASSERT_FALSE(made) << "run " << run << ": " << (*made)->path();
    EXPECT_NE(made.error().message.find("where other users may replace it"), std::string::npos)
        << "run " << run << ": " << made.error().message;
  }
}

TEST_F(ChannelFolderRace, InAStickyFolderOpenToAllTheFolderIsMadeAndStaysOurs) {
  start(01777);
  ::unsetenv("XDG_RUNTIME_DIR");
  for (int run = 0; run < RUNS; ++run) {
    auto made = ChannelFolder::create();
    ASSERT_TRUE(made) << "run " << run << ": " << made.error().message;
    EXPECT_EQ(fs::path((*made)->path()).parent_path(), fs::path(m_shared)) << "run " << run;
    // The swapper has had its chance at it by now.
    std::this_thread::sleep_for(1ms);
    expect_ours((*made)->path(), run);
  }
}

}  // namespace
}  // namespace kesta::sidecar
