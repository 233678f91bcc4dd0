// The shell and the backend's runtime name the same socket in every case of
// the temporary-folder rule: both are asked, as root and as another user, with
// the same environment, and must answer alike.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "channel/socket_path.h"
#include "shell/probe_process.h"
#include "temp_folder_cases.h"
#include "test_backend.h"

namespace kesta::channel {
namespace {

using namespace std::chrono_literals;
using test::expand_scratch;
using test::TEMP_FOLDER_CASES;

constexpr const char* ELIXIR = "/usr/bin/elixir";
constexpr const char* RUNTIME_PATH_SCRIPT =
    "IO.write(Path.join(System.tmp_dir!(), \"desktop_heartbeat_kesta.sock\"))";

enum class AsUser { Root, Nobody };

// Runs `command` with the case's variables (and no others of the three) as
// the chosen user; returns what it printed, or a description of its failure.
std::string answer_of(const std::vector<std::string>& command, const test::TempFolderCase& c,
                      const std::string& scratch, AsUser user) {
  std::vector<std::string> argv;
  if (user == AsUser::Nobody) {
    argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  }
  argv.insert(argv.end(), {"/usr/bin/env", "-u", "TMPDIR", "-u", "TEMP", "-u", "TMP", "HOME=/tmp"});
  const char* names[] = {"TMPDIR", "TEMP", "TMP"};
  const char* values[] = {c.tmpdir, c.temp, c.tmp};
  for (int i = 0; i < 3; ++i) {
    if (values[i] != nullptr)
      argv.push_back(std::string(names[i]) + "=" + expand_scratch(values[i], scratch));
  }
  argv.insert(argv.end(), command.begin(), command.end());
  test::ChildProcess process(argv.front(), argv, "/tmp", {});
  auto status = process.wait_exit(60s);
  std::string out = process.out();
  if (!status || *status != 0)
    return "failed (" + std::to_string(status.value_or(-1)) + "): " + process.err();
  return out;
}

TEST(TempFolderAgreement, ShellAndRuntimeNameTheSameSocket) {
  ASSERT_EQ(::access(ELIXIR, X_OK), 0) << "the backend's runtime is not installed";
  testing_support::TempDir scratch;
  const std::string& root = scratch.path();
  ASSERT_FALSE(root.empty());
  // Another user must reach the scratch folder and write to rw/ only.
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/rw").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((root + "/rw").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((root + "/ro").c_str(), 0555), 0);
  std::ofstream(root + "/plain") << "not a folder";
  ASSERT_EQ(::symlink("rw", (root + "/link").c_str()), 0);

  for (AsUser user : {AsUser::Root, AsUser::Nobody}) {
    const char* who = user == AsUser::Root ? "root" : "nobody";
    for (const auto& c : TEMP_FOLDER_CASES) {
      std::string shell = answer_of({KESTA_SOCKET_PATH_PROBE}, c, root, user);
      std::string runtime = answer_of({ELIXIR, "-e", RUNTIME_PATH_SCRIPT}, c, root, user);
      EXPECT_EQ(shell, runtime) << c.name << " as " << who;
      EXPECT_EQ(shell.find("failed"), std::string::npos) << shell;
    }
  }
}

}  // namespace
}  // namespace kesta::channel
