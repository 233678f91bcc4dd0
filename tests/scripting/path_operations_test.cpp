#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/paths/path_operations.h"

namespace kesta::scripting::paths {
namespace {

TEST(PathOperations, NormalizeFoldsDotsAndSlashes) {
  struct Case {
    const char* path;
    const char* normalized;
  };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"./", "./"},
      {"/", "/"},
      {"//", "/"},
      {"///a//b///", "/a/b/"},
      {"/a/./b/../c", "/a/c"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"a/..", "."},
      {"a/../", "./"},
      {"../a/../..", "../.."},
      {"./../a", "../a"},
      {"a/b/../../../c", "../c"},
      {"...", "..."},  // a name, not a step up
      {"a/.../b", "a/.../b"},
      {"/Bilder/Ünïcödé/../日本語/", "/Bilder/日本語/"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.path), c.normalized) << "\"" << c.path << "\"";
}

TEST(PathOperations, JoinAndResolve) {
  struct Case {
    std::vector<std::string> parts;
    const char* joined;
    const char* resolved;  // nullptr: nothing, no part is absolute
  };
  const Case cases[] = {
      {{}, ".", nullptr},
      {{"", ""}, ".", nullptr},
      {{"a", "b/", "c"}, "a/b/c", nullptr},
      {{"/a", "b", "../c/"}, "/a/c/", "/a/c"},
      {{"/a/", "/b"}, "/a/b", "/b"},  // an absolute part starts resolving afresh
      {{"/", ".."}, "/", "/"},
      {{"/x", "", "y"}, "/x/y", "/x/y"},
      {{"a", "/b", "c/./d//"}, "a/b/c/d/", "/b/c/d"},
      {{"/home", "ü", "..", "ß.txt"}, "/home/ß.txt", "/home/ß.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join(c.parts), c.joined) << ::testing::PrintToString(c.parts);
    auto resolved = resolve(c.parts);
    if (c.resolved) {
      ASSERT_TRUE(resolved) << ::testing::PrintToString(c.parts);
      EXPECT_EQ(*resolved, c.resolved) << ::testing::PrintToString(c.parts);
    } else {
      EXPECT_FALSE(resolved) << ::testing::PrintToString(c.parts) << " gave " << *resolved;
    }
  }
}

TEST(PathOperations, TheNamesOfAPath) {
  struct Case {
    const char* path;
    const char* directory;
    const char* base;
    const char* extension;
    bool absolute;
  };
  const Case cases[] = {
      {"", ".", "", "", false},
      {"/", "/", "", "", true},
      {"//", "/", "", "", true},
      {"a", ".", "a", "", false},
      {"a/", ".", "a", "", false},
      {"/a", "/", "a", "", true},
      {"/a/b/", "/a", "b", "", true},
      {"/a/b//c.txt", "/a/b", "c.txt", ".txt", true},
      {"//a", "/", "a", "", true},
      {"a/b.tar.gz", "a", "b.tar.gz", ".gz", false},
      {"/x/.profile", "/x", ".profile", "", true},
      {"/x/.profile.bak", "/x", ".profile.bak", ".bak", true},
      {"name.", ".", "name.", ".", false},
      {".", ".", ".", "", false},
      {"..", ".", "..", "", false},
      {"/a/..", "/a", "..", "", true},
      {"./ü.日本", ".", "ü.日本", ".日本", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(directory_name(c.path), c.directory) << "\"" << c.path << "\"";
    EXPECT_EQ(base_name(c.path), c.base) << "\"" << c.path << "\"";
    EXPECT_EQ(extension(c.path), c.extension) << "\"" << c.path << "\"";
    EXPECT_EQ(is_absolute(c.path), c.absolute) << "\"" << c.path << "\"";
  }
}

TEST(PathOperations, BaseNameTakesOffASuffixThatIsNotTheWholeName) {
  EXPECT_EQ(base_name("/a/report.pdf", ".pdf"), "report");
  EXPECT_EQ(base_name("/a/report.pdf/", ".pdf"), "report");
  EXPECT_EQ(base_name("/a/.pdf", ".pdf"), ".pdf");
  EXPECT_EQ(base_name("/a/report.pdf", ".txt"), "report.pdf");
  EXPECT_EQ(base_name("/a/report.pdf", "report.pdf"), "report.pdf");
}

}  // namespace
}  // namespace kesta::scripting::paths
