/*
 * Checks whether a folder may be used under a given rule, and how a refusal is worded. Each row of
 * the table builds a folder below a fresh scratch directory, runs the check once and compares the
 * fault's kind and, where the row names one, the parent it blames. The rules differ in what other
 * users may do, in whether an open folder is refused or tightened, and in whether the parents are
 * examined. Two separate tests pin the mode left by tightening and the text made from a fault.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/own_folder.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;
using Kind = FolderFault::Kind;

// The one rule here that lets others read and that examines the parents: mode 0755 passes under
// it, while 0770 fails because the group may write.
constexpr FolderRule CHOSEN_BY_OTHERS{OthersMay::read, WhenOpen::refuse, Parents::checked};
// Refuses 0755 as open to others, yet accepts a closed folder inside a 0777 parent, because the
// parents are not examined.
constexpr FolderRule PRIVATE{OthersMay::nothing, WhenOpen::refuse, Parents::unchecked};
// Demands as much as PRIVATE, but an open folder gets a narrower mode instead of being reported,
// so 0777 ends without a fault.
constexpr FolderRule OWN_TIGHTENED{OthersMay::nothing, WhenOpen::tighten, Parents::unchecked};

// Falls back to 65534, the usual number of this user on Linux, when the user database has no such
// entry. Callers pass the result as the group id too.
uid_t nobody_uid() {
  passwd* entry = ::getpwnam("nobody");
  return entry ? entry->pw_uid : 65534;
}

// Keeps the permission, set-id and sticky bits and masks off the file type. If lstat fails, the
// zeroed struct makes the result 0 and the expectation records the failure.
unsigned mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A folder of the test's own under /tmp, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string. On
    // failure m_root stays empty, which is why tests assert on root() before building paths from
    // it.
    std::string pattern = "/tmp/own-folder-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) m_root = pattern;
  }
  ~Scratch() {
    // With the error_code overload a file that cannot be removed does not throw out of the
    // destructor.
    std::error_code ignored;
    if (!m_root.empty()) fs::remove_all(m_root, ignored);
  }
  // A copy would remove the same directory when it is destroyed, while the other object may still
  // be using it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& root() const { return m_root; }

 private:
  std::string m_root;
};

// One row of the table. Fields left out keep their defaults, so a row without `folder` checks
// "/folder" directly below the scratch root.
struct FaultCase {
  const char* name;
  // Makes what the test checks, `folder`, below the scratch folder `root`.
  std::function<void(const std::string& root, const std::string& folder)> make;
  FolderRule rule;
  // Empty means that the check must find nothing to object to.
  std::optional<Kind> fault;
  // The folder and the fault's parent, relative to the scratch folder.
  const char* folder = "/folder";
  const char* parent = nullptr;
  // Set on rows that change an owner, which an ordinary user is not permitted to do.
  bool needs_root = false;
};

void closed_folder(const std::string&, const std::string& folder) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
}

// Sets the mode with a separate chmod because mkdir's mode is reduced by the umask: under umask
// 022 a requested 0777 would come out as 0755.
std::function<void(const std::string&, const std::string&)> folder_with_mode(mode_t mode) {
  return [mode](const std::string&, const std::string& folder) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
  };
}

// The folder inside an open one: `mode` is the open one's.
std::function<void(const std::string&, const std::string&)> inside_open_parent(mode_t mode, bool others_own) {
  return [=](const std::string& root, const std::string& folder) {
    ASSERT_EQ(::mkdir((root + "/open").c_str(), 0700), 0);
    // The inner folder is closed and belongs to the test's user, so any fault found must come from
    // the parent.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod((root + "/open").c_str(), mode), 0);
    if (others_own) {
      ASSERT_EQ(::chown((root + "/open").c_str(), nobody_uid(), nobody_uid()), 0);
    }
  };
}

class OwnFolder : public testing::TestWithParam<FaultCase> {};

TEST_P(OwnFolder, FindsTheFirstFault) {
  const FaultCase& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  Scratch scratch;
  ASSERT_FALSE(scratch.root().empty());
  const std::string folder = scratch.root() + c.folder;
  c.make(scratch.root(), folder);

  const auto fault = find_folder_fault(folder, c.rule);
  // Must stop the test on a mismatch, since the lines below dereference both optionals. The
  // message puts an unexpected fault into words.
  ASSERT_EQ(fault.has_value(), c.fault.has_value())
      << (fault ? describe_folder_fault(*fault, folder) : "no fault");
  if (!fault) return;
  EXPECT_EQ(fault->kind, *c.fault);
  if (c.parent) {
    EXPECT_EQ(fault->parent, scratch.root() + c.parent);
  }
}

// The sticky row differs from the one before it only in the mode: with 01777 others cannot rename
// or remove an entry they do not own, so the folder cannot be swapped as it can under 0777. The
// final lambda turns each row's name into the test's name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Places, OwnFolder,
    testing::Values(
        FaultCase{"ClosedPassesEveryRule", closed_folder, CHOSEN_BY_OTHERS, std::nullopt},
        FaultCase{"ClosedIsPrivate", closed_folder, PRIVATE, std::nullopt},
        FaultCase{"ReadableMayBeChosen", folder_with_mode(0755), CHOSEN_BY_OTHERS, std::nullopt},
        FaultCase{"ReadableIsNotPrivate", folder_with_mode(0755), PRIVATE, Kind::open_to_others},
        FaultCase{"WritableByGroup", folder_with_mode(0770), CHOSEN_BY_OTHERS, Kind::open_to_others},
        FaultCase{"WritableByAllIsTightened", folder_with_mode(0777), OWN_TIGHTENED, std::nullopt},
        FaultCase{"Missing", [](const std::string&, const std::string&) {}, CHOSEN_BY_OTHERS,
                  Kind::cannot_inspect},
        FaultCase{"LinkToAClosedFolder",
                  [](const std::string& root, const std::string& folder) {
                    // The target would pass on its own, so only the link itself can be the cause
                    // of the fault.
                    ASSERT_EQ(::mkdir((root + "/target").c_str(), 0700), 0);
                    ASSERT_EQ(::symlink((root + "/target").c_str(), folder.c_str()), 0);
                  },
                  CHOSEN_BY_OTHERS, Kind::symbolic_link},
        FaultCase{"PlainFile",
                  [](const std::string&, const std::string& folder) { std::ofstream(folder) << "x"; },
                  PRIVATE, Kind::not_a_directory},
        FaultCase{.name = "AnotherUsers",
                  .make =
                      [](const std::string&, const std::string& folder) {
                        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
                        ASSERT_EQ(::chown(folder.c_str(), nobody_uid(), nobody_uid()), 0);
                      },
                  .rule = CHOSEN_BY_OTHERS,
                  .fault = Kind::other_owner,
                  .needs_root = true},
        FaultCase{.name = "InsideAFolderOpenToAll",
                  .make = inside_open_parent(0777, false),
                  .rule = CHOSEN_BY_OTHERS,
                  .fault = Kind::swappable_parent,
                  .folder = "/open/folder",
                  .parent = "/open"},
        FaultCase{.name = "InsideAStickyFolderOpenToAll",
                  .make = inside_open_parent(01777, false),
                  .rule = CHOSEN_BY_OTHERS,
                  .fault = std::nullopt,
                  .folder = "/open/folder"},
        FaultCase{.name = "InsideAnotherUsersFolder",
                  .make = inside_open_parent(0755, true),
                  .rule = CHOSEN_BY_OTHERS,
                  .fault = Kind::swappable_parent,
                  .folder = "/open/folder",
                  .parent = "/open",
                  .needs_root = true},
        FaultCase{.name = "ParentsUncheckedForTheShellsOwn",
                  .make = inside_open_parent(0777, false),
                  .rule = PRIVATE,
                  .fault = std::nullopt,
                  .folder = "/open/folder"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(OwnFolder, TighteningLeavesTheFolderToTheUserAlone) {
  Scratch scratch;
  ASSERT_FALSE(scratch.root().empty());
  const std::string folder = scratch.root() + "/folder";
  // Calls the maker directly: it starts at 0755, and tightening must strip the 0055 part to leave
  // 0700.
  folder_with_mode(0755)(scratch.root(), folder);
  EXPECT_FALSE(find_folder_fault(folder, OWN_TIGHTENED));
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST(OwnFolder, FaultsInWords) {
  // The initialisers give the kind, an errno value, a mode and a parent. The mode picks the
  // wording for open_to_others: 0775 has the group's write bit and reads "may be written", while
  // 0755 has no write bit for others and is printed in octal.
  const struct {
    FolderFault fault;
    const char* text;
  } cases[] = {
      {{Kind::cannot_inspect, ENOENT, 0, {}}, "cannot inspect the folder /f: No such file or directory"},
      {{Kind::symbolic_link, 0, 0, {}}, "the folder /f is a symbolic link"},
      {{Kind::not_a_directory, 0, 0, {}}, "the folder /f is not a directory"},
      {{Kind::other_owner, 0, 0, {}}, "the folder /f belongs to another user"},
      {{Kind::open_to_others, 0, 0775, {}}, "the folder /f may be written by other users"},
      {{Kind::open_to_others, 0, 0755, {}}, "the folder /f is open to other users (mode 0755)"},
      {{Kind::cannot_tighten, EPERM, 0, {}}, "cannot make the folder /f private: Operation not permitted"},
      {{Kind::cannot_inspect_parent, EACCES, 0, "/p"},
       "cannot inspect /p, above the folder /f: Permission denied"},
      {{Kind::swappable_parent, 0, 0, "/p"}, "the folder /f lies in /p, where other users may replace it"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_folder_fault(c.fault, "the folder /f"), c.text);
}

}  // namespace
}  // namespace kesta
