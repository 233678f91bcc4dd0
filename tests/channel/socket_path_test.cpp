/*
 * Checks that the socket path follows the temporary-folder rule for each combination of TMPDIR,
 * TEMP and TMP in a shared table. The test prepares a scratch folder with the kinds of entries the
 * cases name, sets the variables for one case at a time and compares the computed path with the
 * expected folder plus the socket's file name. The variables belong to the whole process, so a
 * scoped object restores them at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "channel/socket_path.h"
#include "temp_folder_cases.h"
#include "test_backend.h"

namespace kesta::channel {
namespace {

using test::expand_scratch;
using test::TEMP_FOLDER_CASES;
using testing_support::TempDir;

// Sets the three variables for one case and puts back what was there.
class ScopedTempVariables {
 public:
  ScopedTempVariables() {
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(NAMES[i]);
      // Keeps unset apart from set but empty, so that the destructor can restore either state.
      m_saved[i] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  ~ScopedTempVariables() {
    for (int i = 0; i < 3; ++i) assign(NAMES[i], m_saved[i] ? m_saved[i]->c_str() : nullptr);
  }
  ScopedTempVariables(const ScopedTempVariables&) = delete;
  ScopedTempVariables& operator=(const ScopedTempVariables&) = delete;

  // A null value removes the variable, while an empty one sets it to an empty text.
  void set(const test::TempFolderCase& c, const std::string& scratch) {
    const char* values[] = {c.tmpdir, c.temp, c.tmp};
    for (int i = 0; i < 3; ++i) {
      std::string expanded = values[i] != nullptr ? expand_scratch(values[i], scratch) : "";
      assign(NAMES[i], values[i] != nullptr ? expanded.c_str() : nullptr);
    }
  }

 private:
  static void assign(const char* name, const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  static constexpr const char* NAMES[] = {"TMPDIR", "TEMP", "TMP"};
  std::optional<std::string> m_saved[3];
};

TEST(SocketPath, FollowsTheBackendsTemporaryFolderRule) {
  TempDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  // One writable folder, one read-only folder, one plain file and a link whose relative target is
  // the writable folder.
  ASSERT_EQ(::mkdir((scratch.path() + "/rw").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((scratch.path() + "/ro").c_str(), 0555), 0);
  std::ofstream(scratch.path() + "/plain") << "not a folder";
  ASSERT_EQ(::symlink("rw", (scratch.path() + "/link").c_str()), 0);

  // Declared after scratch and so destroyed first: the variables are restored before the folder
  // goes.
  ScopedTempVariables variables;
  for (const auto& c : TEMP_FOLDER_CASES) {
    variables.set(c, scratch.path());
    std::string expected;
    if (c.expected != nullptr) {
      expected = expand_scratch(c.expected, scratch.path());
    } else if (::geteuid() == 0) {
      // Root may write to a read-only folder, and the runtime says so too.
      expected = expand_scratch(c.tmpdir, scratch.path());
    } else {
      continue;  // covered by the comparison with the runtime itself
    }
    // A folder that already ends in a slash gets no second one: "/x/" and "/x" both lead to "/x/"
    // plus the file name.
    std::string separator = expected.back() == '/' ? "" : "/";
    EXPECT_EQ(channel_socket_path(), expected + separator + std::string(SOCKET_FILE_NAME)) << c.name;
  }
}

}  // namespace
}  // namespace kesta::channel
