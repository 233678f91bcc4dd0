// The single-instance facility when a system call fails after the socket is
// bound. The calls are made to fail by definitions in this program that
// stand in front of the C library's (the linker prefers the executable's),
// which is why these cases have a test program of their own.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "config/shell_config.h"
#include "platform/headless/headless_platform.h"
#include "shell/shell_test_support.h"
#include "shell/single_instance.h"

namespace {

// Which call fails, and only once the socket file exists.
enum class Fault { None, InspectBoundSocket, WakePipe };
std::atomic<Fault> FAULT{Fault::None};

template <class Function>
Function* real(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The C library declares these with its own reserved parameter names.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int lstat(const char* __restrict path, struct stat* __restrict info) noexcept {
  static auto* const next = real<int(const char*, struct stat*)>("lstat");
  const int result = next(path, info);
  // The first inspection finds no socket; the one after bind() sees it.
  if (result == 0 && S_ISSOCK(info->st_mode) && FAULT.load() == Fault::InspectBoundSocket) {
    errno = EACCES;
    return -1;
  }
  return result;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int pipe2(int ends[2], int flags) noexcept {
  static auto* const next = real<int(int*, int)>("pipe2");
  if (FAULT.load() == Fault::WakePipe) {
    errno = EMFILE;
    return -1;
  }
  return next(ends, flags);
}

namespace kesta::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

struct FaultCase {
  const char* name;
  Fault fault;
  const char* reported;
};

class SingleInstanceFault : public ::testing::TestWithParam<FaultCase> {
 protected:
  void TearDown() override { FAULT = Fault::None; }
  test::TempDir m_dir;
};

TEST_P(SingleInstanceFault, RunsUnguardedWithNothingLeftOpenAndNoSocketLeft) {
  auto config = config::make_shell_config();
  ASSERT_TRUE(config);
  platform::headless::HeadlessPlatform platform;
  auto app = platform.build(platform::AppBuilder{}, std::move(*config));
  ASSERT_TRUE(app);
  SingleInstanceOptions options;
  options.directory = m_dir.path();
  options.lock_wait = 100ms;
  SingleInstanceFacility facility("app.test", nullptr, options);

  const size_t before = open_descriptors();
  std::string reported;
  {
    test::FdCapture capture(STDERR_FILENO, m_dir.path() + "/stderr.txt");
    FAULT = GetParam().fault;
    EXPECT_TRUE(facility.start(**app));
    FAULT = Fault::None;
    reported = capture.release();
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(facility.role(), InstanceRole::Unguarded);
  EXPECT_THAT(reported, ::testing::HasSubstr(GetParam().reported));
  EXPECT_FALSE(fs::exists(fs::symlink_status(facility.socket_path())));
}

INSTANTIATE_TEST_SUITE_P(AfterBind, SingleInstanceFault,
                         ::testing::Values(FaultCase{"InspectingTheBoundSocket", Fault::InspectBoundSocket,
                                                     "cannot inspect "},
                                           FaultCase{"MakingTheWakePipe", Fault::WakePipe, "pipe: "}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kesta::shell
