// Parts of the GTK platform that need no display: the routing of GLib's log
// records into the installed sink, the translation of shortcuts, and the
// choice of WebKit's renderer.

#include <glib.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/log_routing.h"
#include "platform/gtk/menu_bar.h"
#include "platform/gtk/web_rendering.h"

namespace kesta::platform::gtk {
namespace {

// Holds its own copies of the text, because the views passed to a sink need not stay valid after
// the call.
struct Record {
  std::string target;
  LogLevel level;
  std::string message;
};

// Keeps records in order of arrival. Both methods take the lock, as the thread test below logs
// from four threads at once.
class RecordingSink final : public LogSink {
 public:
  void write_record(std::string_view target, LogLevel level, std::string_view message) override {
    std::lock_guard lock(m_mutex);
    m_records.push_back({std::string(target), level, std::string(message)});
  }
  // Returns a copy made under the lock, so a test can walk the list without holding the mutex.
  // Later records don't show up in a copy already taken.
  std::vector<Record> records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
  }

 private:
  mutable std::mutex m_mutex;  // guards m_records
  std::vector<Record> m_records;
};

class LogRoutingTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so install_log_writer is called several times in one
  // process and has to bear that. Every test starts with an empty sink of its own.
  void SetUp() override {
    install_log_writer();
    m_sink = std::make_shared<RecordingSink>();
    set_log_sink(m_sink);
  }
  // The installed sink is shared by the whole process. Clearing it keeps records of later tests
  // out of this test's sink.
  void TearDown() override { set_log_sink(nullptr); }
  std::shared_ptr<RecordingSink> m_sink;
};

TEST_F(LogRoutingTest, EveryLevelReachesTheSinkWithItsDomainAsTarget) {
  // The level's number also goes into the message, so a record can be matched to its case:
  // G_LOG_LEVEL_WARNING is 16 and gives "record 16".
  struct Case {
    GLogLevelFlags level;
    LogLevel expected;
  };
  // ERROR would abort the process after the writer, so it is covered by
  // map_log_level below instead.
  const Case cases[] = {
      {G_LOG_LEVEL_CRITICAL, LogLevel::Error}, {G_LOG_LEVEL_WARNING, LogLevel::Warn},
      {G_LOG_LEVEL_MESSAGE, LogLevel::Info},   {G_LOG_LEVEL_INFO, LogLevel::Info},
      {G_LOG_LEVEL_DEBUG, LogLevel::Debug},
  };
  for (const auto& c : cases) g_log("Gtk", c.level, "record %d", static_cast<int>(c.level));

  auto records = m_sink->records();
  // Stops the test on a wrong count, since the loop below indexes records by case number.
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(records[i].target, "Gtk");
    EXPECT_EQ(records[i].level, cases[i].expected) << "case " << i;
    EXPECT_EQ(records[i].message, "record " + std::to_string(static_cast<int>(cases[i].level)));
  }
}

TEST_F(LogRoutingTest, RecordsWithoutDomainGetTheFixedTargetAndStructuredOnesKeepTheirDomain) {
  g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
  // g_log_structured takes key and value pairs and must end with MESSAGE, whose value is a printf
  // format followed by its arguments.
  g_log_structured("kesta-gtk", G_LOG_LEVEL_MESSAGE, "MESSAGE", "structured %s", "text");
  auto records = m_sink->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].target, UNNAMED_LOG_TARGET);
  EXPECT_EQ(records[0].message, "no domain");
  EXPECT_EQ(records[1].target, "kesta-gtk");
  EXPECT_EQ(records[1].message, "structured text");
  EXPECT_EQ(records[1].level, LogLevel::Info);
}

TEST_F(LogRoutingTest, RecordsFromManyThreadsAllArriveWhole) {
  constexpr int THREADS = 4;
  constexpr int PER_THREAD = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < PER_THREAD; ++i) g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "thread %d record %d", t, i);
    });
  }
  // All threads have to finish before the records are read, or the count could fall short of 4 *
  // 200 = 800.
  for (auto& thread : threads) thread.join();
  auto records = m_sink->records();
  ASSERT_EQ(records.size(), static_cast<size_t>(THREADS * PER_THREAD));
  // The index expected next from each thread. Threads may interleave freely: "thread 0 record 0",
  // "thread 2 record 0", "thread 0 record 1" passes, with next[0] going from 0 to 2. A lost,
  // doubled or swapped record breaks the match.
  std::vector<int> next(THREADS, 0);
  for (const auto& record : records) {
    int t = -1, i = -1;
    // A message cut short or mixed with another would not yield both numbers.
    ASSERT_EQ(std::sscanf(record.message.c_str(), "thread %d record %d", &t, &i), 2) << record.message;
    // The range is checked with ASSERT because t indexes next below.
    ASSERT_GE(t, 0);
    ASSERT_LT(t, THREADS);
    // Each thread's records keep their order.
    EXPECT_EQ(i, next[t]++);
  }
}

TEST_F(LogRoutingTest, ASinkReplacedOrRemovedNoLongerReceivesRecords) {
  auto second = std::make_shared<RecordingSink>();
  // Takes the place of the sink from SetUp. The fixture still owns that one through m_sink, so it
  // can be checked for staying empty.
  set_log_sink(second);
  g_log("Gtk", G_LOG_LEVEL_WARNING, "to the second");
  set_log_sink(nullptr);
  // Takes GLib's default road now; debug records are dropped there.
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "to nobody");
  EXPECT_TRUE(m_sink->records().empty());
  ASSERT_EQ(second->records().size(), 1u);
  EXPECT_EQ(second->records()[0].message, "to the second");
}

TEST(LogLevelTest, FlagsBesideTheLevelDoNotChangeIt) {
  // GLib keeps flags in the lowest bits beside the level: ERROR is 4 and FATAL is 2, so the value
  // 6 must map just as 4 does.
  EXPECT_EQ(map_log_level(static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)),
            LogLevel::Error);
  EXPECT_EQ(map_log_level(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_FLAG_RECURSION)),
            LogLevel::Warn);
  EXPECT_EQ(map_log_level(G_LOG_LEVEL_DEBUG), LogLevel::Debug);
}

// Goes through both steps, from text to parsed shortcut to GDK key and mask. The key stays lower
// case even with Shift, which appears only in the mask: "Shift+Primary+Z" gives GDK_KEY_z with
// Control and Shift.
TEST(AcceleratorTest, ShortcutsBecomeLowerCaseKeysWithControlForPrimary) {
  struct Case {
    const char* notation;
    guint keyval;
    int modifiers;
  };
  const Case cases[] = {
      {"Primary+Q", GDK_KEY_q, GDK_CONTROL_MASK},
      {"Shift+Primary+Z", GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},
      {"Primary+1", GDK_KEY_1, GDK_CONTROL_MASK},
      {"F5", GDK_KEY_F5, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.notation);
    ASSERT_TRUE(parsed) << c.notation;
    auto accel = to_gtk_accelerator(*parsed);
    ASSERT_TRUE(accel) << c.notation;
    EXPECT_EQ(accel->keyval, c.keyval) << c.notation;
    EXPECT_EQ(static_cast<int>(accel->modifiers), c.modifiers) << c.notation;
  }
}

// The unknown key passes the parser and is turned down only in the translation, so a caller has to
// check both results. The error must quote the key.
TEST(AcceleratorTest, AKeyThatGdkDoesNotKnowIsAnError) {
  auto parsed = parse_accelerator("Primary+Frobnicate");
  ASSERT_TRUE(parsed);
  auto accel = to_gtk_accelerator(*parsed);
  ASSERT_FALSE(accel);
  EXPECT_NE(accel.error().message.find("Frobnicate"), std::string::npos);
}

// Redo shares its key with Undo and differs only by Shift, so the mask matters as much as the key.
// The command strings are the names WebKit knows its editing commands by.
TEST(StandardItemTest, EditItemsCarryGtkShortcutsAndWebKitCommands) {
  struct Case {
    StandardItem item;
    guint keyval;
    int modifiers;
    std::string command;
  };
  const Case cases[] = {
      {StandardItem::Undo, GDK_KEY_z, GDK_CONTROL_MASK, "Undo"},
      {StandardItem::Redo, GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK, "Redo"},
      {StandardItem::Cut, GDK_KEY_x, GDK_CONTROL_MASK, "Cut"},
      {StandardItem::Copy, GDK_KEY_c, GDK_CONTROL_MASK, "Copy"},
      {StandardItem::Paste, GDK_KEY_v, GDK_CONTROL_MASK, "Paste"},
      {StandardItem::SelectAll, GDK_KEY_a, GDK_CONTROL_MASK, "SelectAll"},
  };
  for (const auto& c : cases) {
    const StandardItemInfo* info = standard_item_info(c.item);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->keyval, c.keyval) << c.command;
    EXPECT_EQ(static_cast<int>(info->modifiers), c.modifiers) << c.command;
    EXPECT_EQ(info->editing_command, c.command);
  }
  // A separator has no entry, so callers must be ready for null.
  EXPECT_EQ(standard_item_info(StandardItem::Separator), nullptr);
}

// A /dev/dri of the test's own.
class DriFolder {
 public:
  // mkdtemp writes the final name over the six X's in place, which is why it gets the string's own
  // buffer. If it fails the path is left empty.
  DriFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kesta-dri-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~DriFolder() { std::filesystem::remove_all(m_path); }
  // A copy would delete the folder in its destructor while the original still uses it.
  DriFolder(const DriFolder&) = delete;
  DriFolder& operator=(const DriFolder&) = delete;
  // Puts a one-byte regular file where a device node would be. The mode is set afterwards with
  // chmod, because the umask limits the mode a file is created with.
  void add(const std::string& name, mode_t mode = 0660) const {
    std::ofstream(m_path + "/" + name).put('\0');
    ::chmod((m_path + "/" + name).c_str(), mode);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// The entry's name decides: "card0" alone does not count, while "renderD129" does without a
// "renderD128" beside it.
TEST(RenderNodeTest, OnlyARenderNodeCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    bool usable;
  };
  const Case cases[] = {
      {"no device", {}, false},
      {"a display device without a render node", {"card0", "by-path"}, false},
      {"a render node", {"card0", "renderD128"}, true},
      {"a second render node", {"card1", "renderD129"}, true},
  };
  for (const auto& c : cases) {
    // Made anew in each round, so entries of one case can't affect the next.
    DriFolder dri;
    ASSERT_FALSE(dri.path().empty());
    for (const auto& entry : c.entries) dri.add(entry);
    EXPECT_EQ(has_usable_render_node(dri.path()), c.usable) << c.what;
  }
  EXPECT_FALSE(has_usable_render_node("/nonexistent/dri")) << "no folder at all";
}

TEST(RenderNodeTest, ANodeThisUserCannotOpenDoesNotCount) {
  // Root bypasses permission bits, so mode 0 would not keep it from opening the node.
  if (::geteuid() == 0) GTEST_SKIP() << "root may open any node";
  DriFolder dri;
  dri.add("renderD128", 0600);
  ::chmod((dri.path() + "/renderD128").c_str(), 0);
  EXPECT_FALSE(has_usable_render_node(dri.path()));
}

// Keeps WebKit's variable as the test found it.
class WebRenderingTest : public ::testing::Test {
 protected:
  static constexpr const char* NAME = "WEBKIT_DISABLE_DMABUF_RENDERER";
  // The environment is shared by the whole process. The value is copied before unsetenv, after
  // which the pointer from getenv may no longer be valid.
  void SetUp() override {
    if (const char* value = std::getenv(NAME)) m_saved = value;
    ::unsetenv(NAME);
  }
  void TearDown() override {
    if (m_saved) {
      ::setenv(NAME, m_saved->c_str(), 1);
    } else {
      ::unsetenv(NAME);
    }
  }
  // Tells an unset variable, nullopt, from one set to an empty text.
  static std::optional<std::string> current() {
    const char* value = std::getenv(NAME);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

 private:
  // Empty when the variable was not set, in which case TearDown removes it instead of writing a
  // value.
  std::optional<std::string> m_saved;
};

// The result tells whether the function set the variable: true here, false in the two tests below,
// where the environment stays as it was.
TEST_F(WebRenderingTest, WithoutARenderNodeTheDmaBufRendererIsTurnedOff) {
  DriFolder dri;
  dri.add("card0");
  EXPECT_TRUE(choose_web_rendering(dri.path()));
  EXPECT_EQ(current(), "1");
}

TEST_F(WebRenderingTest, WithARenderNodeWebKitChoosesForItself) {
  DriFolder dri;
  dri.add("renderD128");
  EXPECT_FALSE(choose_web_rendering(dri.path()));
  EXPECT_EQ(current(), std::nullopt);
}

// The folder has no render node, which alone would lead to "1" as in the first test. The existing
// "0" must win over that.
TEST_F(WebRenderingTest, TheUsersOwnSettingIsKept) {
  DriFolder dri;
  ::setenv(NAME, "0", 1);
  EXPECT_FALSE(choose_web_rendering(dri.path()));
  EXPECT_EQ(current(), "0");
}

}  // namespace
}  // namespace kesta::platform::gtk
