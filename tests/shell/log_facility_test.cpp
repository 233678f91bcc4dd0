/*
 * Runs the log facility inside a headless application and compares what reaches the log file, and
 * the copy meant for standard output, with text built independently here. A test that needs files
 * or folders in a certain state prepares them first, then calls start(), which builds the
 * application and opens the log, and then writes records and reads the files back. Unless a test
 * brings its own clock, the time is fixed, so whole files can be compared byte for byte. The size
 * tests sit around a limit of 40000 bytes, and the last groups put unusable or foreign things
 * where the log should go.
 */
#include "shell/log_facility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "config/shell_config.h"
#include "platform/headless/headless_platform.h"
#include "shell/log_format.h"
#include "shell/page_log_command.h"
#include "shell/shell_test_support.h"

namespace kesta::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using platform::LogLevel;
using test::read_file;
using test::split_lines;
using test::TempDir;

// Names the folder under the state home; start() sets it over whatever identifier a test put in
// its options, so log_folder() and the facility agree on the path.
constexpr const char* IDENTIFIER = "app.kesta";

// 1 March 2025, 14:02:07 UTC.
system_clock::time_point fixed_time() {
  return sys_days{year{2025} / March / 1} + hours{14} + minutes{2} + seconds{7};
}

// The line of a record written at fixed_time().
std::string fixed_line(const std::string& target, const std::string& level, const std::string& message) {
  return "[2025-03-01][14:02:07][" + target + "][" + level + "] " + message + "\n";
}

// A message that makes the line of a record with target "t" and level INFO
// exactly `line_bytes` long.
std::string message_for_line(size_t line_bytes) {
  // With target "t" and level INFO the fixed parts take 33 bytes: 12 for the date, 10 for the
  // time, 3 for the target, 6 for the level, a space and the line break. A line of 400 bytes thus
  // gets a message of 367. Asking for fewer than 33 would wrap the unsigned subtraction around.
  size_t overhead = fixed_line("t", "INFO", "").size();
  return std::string(line_bytes - overhead, 'm');
}

// A started log facility inside a headless application, with its standard
// output copy going to a file of the test's folder.
class LogFixture : public ::testing::Test {
 protected:
  // The application goes first, because its facility was given the descriptor that is closed next.
  void TearDown() override {
    m_app.reset();
    if (m_stdout_fd >= 0) ::close(m_stdout_fd);
  }

  // Fills in what the test left open: a state home and a clock are kept if given. Call it once in
  // a test, after any prefill() or folder set-up, since the facility opens or begins its file
  // during the build. Failures are reported with EXPECT because gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  std::shared_ptr<LogFacility> start(LogOptions options = {}) {
    if (options.state_home.empty()) options.state_home = state_home();
    options.identifier = IDENTIFIER;
    if (!options.clock) options.clock = fixed_time;
    m_stdout_path = m_dir / "stdout.txt";
    // O_APPEND puts each write at the end of the file, and mode 0600 keeps this file readable to
    // the test under the umasks that LogFileMode tries.
    m_stdout_fd = ::open(m_stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    options.stdout_fd = m_stdout_fd;
    auto log = std::make_shared<LogFacility>(options);
    auto config = config::make_shell_config();
    EXPECT_TRUE(config);
    platform::AppBuilder builder;
    builder.register_facility("log", log);
    platform::headless::HeadlessPlatform platform;
    auto app = platform.build(std::move(builder), std::move(*config));
    EXPECT_TRUE(app) << (app ? "" : app.error().message);
    if (app) {
      m_app = *app;
      // Whatever became of the file, the facility is the application's sink.
      EXPECT_EQ(platform::headless::HeadlessPlatform::of(*m_app).log_sink(), log);
    }
    return log;
  }

  std::string state_home() const { return m_dir / "state"; }
  std::string log_folder() const { return state_home() + "/" + IDENTIFIER; }
  std::string log_path() const { return log_folder() + "/Kesta.log"; }
  std::string stdout_text() const { return read_file(m_stdout_path); }

  // Must run before start(). The filler has no line break, so a record appended later follows
  // directly on the last 'p'. The temporary stream closes at the end of the statement, which puts
  // the bytes on disk before the facility looks at the size.
  void prefill(size_t bytes) {
    fs::create_directories(log_folder());
    std::ofstream(log_path(), std::ios::binary) << std::string(bytes, 'p');
  }

  // The order of a directory listing is unspecified, so comparing this with ElementsAre is sound
  // just for a single expected name, as the tests here do.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(log_folder())) names.push_back(entry.path().filename());
    return names;
  }

  TempDir m_dir;
  std::string m_stdout_path;
  int m_stdout_fd = -1;
  platform::AppHandle m_app;
};

struct LevelCase {
  LogLevel level;
  const char* name;
};

class LogLevels : public LogFixture, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevels, RecordLineHasDateTimeTargetUpperCaseLevelAndMessage) {
  auto log = start();
  // One record is enough to show that both destinations receive the same bytes.
  log->write_record("T", GetParam().level, "M");
  std::string expected = fixed_line("T", GetParam().name, "M");
  EXPECT_EQ(read_file(log_path()), expected);
  EXPECT_EQ(stdout_text(), expected);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, LogLevels,
                         ::testing::Values(LevelCase{LogLevel::Error, "ERROR"},
                                           LevelCase{LogLevel::Warn, "WARN"},
                                           LevelCase{LogLevel::Info, "INFO"},
                                           LevelCase{LogLevel::Debug, "DEBUG"},
                                           LevelCase{LogLevel::Trace, "TRACE"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The command exists for page scripts (the permission table grants it to
// no page, which the script-request tests show); performed directly, it
// writes through the facility like any other record.
TEST_F(LogFixture, PageLogCommandWritesARecordWithTheWebviewTarget) {
  // The returned pointer can be dropped: the application held in m_app keeps its facility alive,
  // and the command finds the log through that application.
  start();
  scripting::ScriptCall call;
  call.operation = std::string(PAGE_LOG_OPERATION);
  call.args = {{"level", "warn"}, {"message", "from a page"}};
  ASSERT_TRUE(write_page_log_record(*m_app, call));
  call.args = {{"message", "default level"}};
  ASSERT_TRUE(write_page_log_record(*m_app, call));
  EXPECT_EQ(read_file(log_path()),
            fixed_line("webview", "WARN", "from a page") + fixed_line("webview", "INFO", "default level"));

  // The refused forms are a message that is not a string, no message at all, an unknown level name
  // and a level that is not a string. A missing level is not among them: it falls back to INFO, as
  // shown above.
  for (const auto& bad : {nlohmann::json{{"message", 5}}, nlohmann::json::object(),
                          nlohmann::json{{"message", "m"}, {"level", "loud"}},
                          nlohmann::json{{"message", "m"}, {"level", 1}}}) {
    call.args = bad;
    EXPECT_FALSE(write_page_log_record(*m_app, call)) << bad.dump();
  }
  EXPECT_EQ(split_lines(read_file(log_path())).size(), 2u) << "a refused record must not be written";
}

TEST_F(LogFixture, TimestampIsUniversalTimeWhateverTheLocalZone) {
  // A zone far from UTC, so that local time would show in the line.
  const char* old_tz = std::getenv("TZ");
  // Copied at once, because the setenv call below may invalidate the text that getenv returned.
  std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "XST-05:30", 1);
  ::tzset();
  LogOptions options;
  // A real clock is needed here, and start() leaves it in place because it is not empty. The POSIX
  // zone string has its sign reversed: "-05:30" means five and a half hours ahead of UTC, so a
  // local time would miss the window checked below by far.
  options.clock = [] { return system_clock::now(); };
  auto log = start(options);
  // Rounded down because the record holds whole seconds. A record written at 10.7 s reads as 10,
  // which would lie before an unrounded start of 10.4 s.
  auto before = floor<seconds>(system_clock::now());
  log->write_record("glib", LogLevel::Warn, "late");
  auto after = system_clock::now();
  // The zone is put back before the first assertion that can leave the test early, so a failure
  // does not carry the odd zone into later tests.
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  std::smatch match;
  std::string line = read_file(log_path());
  std::regex pattern(R"(^\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[glib\]\[WARN\] late\n$)");
  ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
  std::tm parts{};
  parts.tm_year = std::stoi(match[1]) - 1900;
  parts.tm_mon = std::stoi(match[2]) - 1;
  parts.tm_mday = std::stoi(match[3]);
  parts.tm_hour = std::stoi(match[4]);
  parts.tm_min = std::stoi(match[5]);
  parts.tm_sec = std::stoi(match[6]);
  // timegm reads the fields as UTC, whereas mktime would apply the local zone and could hide the
  // very error looked for. The fields above follow struct tm: years count from 1900 and months
  // from 0.
  auto written = system_clock::from_time_t(::timegm(&parts));
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
}

TEST_F(LogFixture, LineBreaksInsideARecordStayOnItsLine) {
  auto log = start();
  // Each break becomes a backslash and a letter, so the one real line break in the file is the one
  // that ends the record.
  log->write_record("Gtk", LogLevel::Info, "first\nsecond\r\n");
  EXPECT_EQ(read_file(log_path()), fixed_line("Gtk", "INFO", "first\\nsecond\\r\\n"));
}

TEST(EscapedForRecord, NothingAPageOrTheBackendChoosesCanEndOrFakeARecord) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  };
  // C0 controls, DEL and bytes that are not UTF-8 turn into two hex digits, the Unicode separators
  // and direction controls into four. Invalid input is escaped byte by byte: in the last case C3
  // opens a two-byte sequence that "(" cannot complete, so C3 is escaped and "(" stays. Doubling a
  // backslash keeps typed text distinct from an escape. Text that holds a NUL needs its length
  // given, or the string would end there.
  const Case cases[] = {
      {"plain text and UTF-8 stay", "caf\xC3\xA9 [x][y] \xE2\x80\x94 ok",
       "caf\xC3\xA9 [x][y] \xE2\x80\x94 ok"},
      {"a faked record after a line break", "a\n[2025-03-01][14:02:07][kesta][ERROR] fake",
       "a\\n[2025-03-01][14:02:07][kesta][ERROR] fake"},
      {"tab, carriage return", "a\tb\rc", "a\\tb\\rc"},
      {"a backslash cannot spell an escape", "\\n is not a break", "\\\\n is not a break"},
      {"terminal escapes and other C0 controls, DEL", std::string("\x1b[2J\x00\x07\x7f", 7),
       "\\x1b[2J\\x00\\x07\\x7f"},
      {"next line, line and paragraph separators",
       "a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9",
       "a\\u0085b\\u2028c\\u2029"},
      {"bidirectional overrides and isolates", "x\xE2\x80\xAEy\xE2\x81\xA6z", "x\\u202ey\\u2066z"},
      {"bytes that are not UTF-8", "\xFF\xC3(", "\\xff\\xc3("},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped_for_record(c.text), c.escaped) << c.name;
}

struct FileNameCase {
  const char* product;
  const char* file;
};

class LogFileName : public ::testing::TestWithParam<FileNameCase> {};

// Just the last extension is replaced, so "archive.tar.gz" keeps its ".tar". A leading dot does
// not start an extension, a slash becomes an underscore so that the name cannot lead into another
// folder, and names that leave nothing usable, such as ".." or an empty one, fall back to
// "log.log".
TEST_P(LogFileName, UsesTheProductNameWithTheLogExtension) {
  EXPECT_EQ(log_file_name(GetParam().product), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Names, LogFileName,
                         ::testing::Values(FileNameCase{"Kesta", "Kesta.log"},
                                           FileNameCase{"Kesta.app", "Kesta.log"},
                                           FileNameCase{"archive.tar.gz", "archive.tar.log"},
                                           FileNameCase{"My Product", "My Product.log"},
                                           FileNameCase{".hidden", ".hidden.log"},
                                           FileNameCase{"logs/Kesta", "logs_Kesta.log"},
                                           FileNameCase{"..", "log.log"}, FileNameCase{"", "log.log"}));

TEST(DefaultStateHome, FollowsXdgStateHomeOnlyWhenAbsolute) {
  const char* old_state = std::getenv("XDG_STATE_HOME");
  // The values are copied before the environment changes, since the pointers from getenv may not
  // survive setenv.
  std::string saved_state = old_state ? old_state : "";
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", "/home/someone", 1);

  ::setenv("XDG_STATE_HOME", "/var/state-here", 1);
  EXPECT_EQ(default_state_home(), "/var/state-here");
  ::setenv("XDG_STATE_HOME", "relative/state", 1);
  // A relative value is treated like an unset one, and the path is then built from HOME.
  EXPECT_EQ(default_state_home(), "/home/someone/.local/state");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(default_state_home(), "/home/someone/.local/state");

  // No else branch is needed: the last step above left the variable unset, which is already right
  // if it was unset before.
  if (old_state) ::setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
  if (old_home) {
    ::setenv("HOME", saved_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST_F(LogFixture, MissingFolderIsCreatedWithItsParents) {
  LogOptions options;
  options.state_home = m_dir / "not/yet/there";
  auto log = start(options);
  std::string expected = m_dir / "not/yet/there/app.kesta/Kesta.log";
  EXPECT_EQ(log->file_path(), expected);
  // The file exists as soon as the facility has started, before any record is written.
  EXPECT_TRUE(fs::is_regular_file(expected));
  log->write_record("t", LogLevel::Info, "x");
  EXPECT_EQ(read_file(expected), fixed_line("t", "INFO", "x"));
}

class LogFileMode : public LogFixture, public ::testing::WithParamInterface<mode_t> {};

TEST_P(LogFileMode, IsReadWriteForEveryoneLessTheUmask) {
  // The umask belongs to the whole process, so it is changed just around start(), where the file
  // is created, and put back before any assertion. A mask of 022 gives 0644 and one of 077 gives
  // 0600.
  mode_t old_mask = ::umask(GetParam());
  start();
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat(log_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(Masks, LogFileMode, ::testing::Values(mode_t{0}, mode_t{022}, mode_t{077}));

TEST_F(LogFixture, ExistingRecordsAreKeptAndAppendedTo) {
  prefill(100);
  auto log = start();
  log->write_record("t", LogLevel::Info, "x");
  EXPECT_EQ(read_file(log_path()), std::string(100, 'p') + fixed_line("t", "INFO", "x"));
}

// At start a file that has reached the limit counts as full: 39999 bytes are kept, 40000 are
// discarded. This differs by one from the rule on writing, where a record may fill the file to
// exactly 40000.
struct StartCase {
  size_t existing_bytes;
  size_t bytes_after_start;
};

class LogRotationAtStart : public LogFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(LogRotationAtStart, AFullFileIsBegunAnew) {
  prefill(GetParam().existing_bytes);
  start();
  EXPECT_EQ(fs::file_size(log_path()), GetParam().bytes_after_start);
  // The old content is not set aside under another name; a backup or a leftover temporary file
  // would show up here.
  EXPECT_THAT(folder_entries(), ::testing::ElementsAre("Kesta.log"));
}

INSTANTIATE_TEST_SUITE_P(Boundaries, LogRotationAtStart,
                         ::testing::Values(StartCase{39999, 39999}, StartCase{40000, 0}, StartCase{40001, 0},
                                           StartCase{120000, 0}));

// The total is the size the file would have if both records stayed. For 40000 the second line is
// 10000 bytes long and still fits; one byte more and the first record is given up.
struct WriteCase {
  size_t total_after_second_record;
  bool rotated;
};

class LogRotationOnWrite : public LogFixture, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(LogRotationOnWrite, ARecordThatWouldPassTheLimitStartsAFreshFile) {
  auto log = start();
  constexpr size_t FIRST = 30000;
  std::string first = message_for_line(FIRST);
  std::string second = message_for_line(GetParam().total_after_second_record - FIRST);
  log->write_record("t", LogLevel::Info, first);
  log->write_record("t", LogLevel::Info, second);
  std::string expected = GetParam().rotated
                             ? fixed_line("t", "INFO", second)
                             : fixed_line("t", "INFO", first) + fixed_line("t", "INFO", second);
  EXPECT_EQ(read_file(log_path()), expected);
  EXPECT_THAT(folder_entries(), ::testing::ElementsAre("Kesta.log"));
  // Standard output keeps every record.
  EXPECT_EQ(stdout_text(), fixed_line("t", "INFO", first) + fixed_line("t", "INFO", second));
}

INSTANTIATE_TEST_SUITE_P(Boundaries, LogRotationOnWrite,
                         ::testing::Values(WriteCase{39999, false}, WriteCase{40000, false},
                                           WriteCase{40001, true}));

TEST_F(LogFixture, AFileJustUnderTheLimitAtStartIsRotatedByTheFirstRecordThatDoesNotFit) {
  // The record's line takes 34 bytes, and 39990 + 34 = 40024 passes the limit, though the file was
  // short enough to be kept at start.
  prefill(39990);
  auto log = start();
  log->write_record("t", LogLevel::Info, "x");
  EXPECT_EQ(read_file(log_path()), fixed_line("t", "INFO", "x"));
}

TEST_F(LogFixture, ARecordLongerThanTheLimitStandsAloneInAFreshFile) {
  auto log = start();
  // Passes the limit even on its own. It is written whole rather than cut or dropped, so the size
  // limit holds for files of several records but not for a single oversized one.
  std::string huge = message_for_line(MAX_LOG_FILE_BYTES + 10000);
  log->write_record("t", LogLevel::Info, "before");
  log->write_record("t", LogLevel::Info, huge);
  EXPECT_EQ(read_file(log_path()), fixed_line("t", "INFO", huge));
  // The next record does not join it.
  log->write_record("t", LogLevel::Info, "after");
  EXPECT_EQ(read_file(log_path()), fixed_line("t", "INFO", "after"));
  EXPECT_THAT(folder_entries(), ::testing::ElementsAre("Kesta.log"));
}

TEST_F(LogFixture, ARecordLongerThanTheLimitGoesIntoAnEmptyFileAsItIs) {
  auto log = start();
  std::string huge = message_for_line(MAX_LOG_FILE_BYTES + 1);
  log->write_record("t", LogLevel::Info, huge);
  EXPECT_EQ(read_file(log_path()), fixed_line("t", "INFO", huge));
}

// Four threads write 1200 records, enough to force many rotations, while a fifth thread samples
// the folder. Afterwards the contents of both outputs are checked line by line.
TEST_F(LogFixture, ConcurrentWritersKeepOneWholeFileUnderTheLimit) {
  auto log = start();
  constexpr int WRITERS = 4;
  constexpr int RECORDS = 300;
  // The length of a record's padding, so that each line can be checked whole.
  auto padding = [](int writer, int seq) { return static_cast<size_t>((writer * 131 + seq * 37) % 1500); };

  std::atomic<bool> done{false};
  std::atomic<int> violations{0};
  std::string folder = log_folder();
  std::string path = log_path();
  std::thread monitor([&] {
    while (!done.load()) {
      size_t files = 0;
      // The overloads that take an error code do not throw; an exception leaving this thread would
      // end the whole test program.
      std::error_code ignored;
      for (auto it = fs::directory_iterator(folder, ignored); it != fs::directory_iterator();
           it.increment(ignored)) {
        ++files;
      }
      struct stat info {};
      // A second entry would mean that a rotation shows its intermediate files in the log folder.
      // A failed stat is not counted, so a moment without the file is tolerated.
      if (files > 1 ||
          (::stat(path.c_str(), &info) == 0 && info.st_size > static_cast<off_t>(MAX_LOG_FILE_BYTES))) {
        ++violations;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    // The writer number is captured by value because the loop goes on changing it; the rest may be
    // references, as the threads are joined before those objects go away.
    writers.emplace_back([&, w] {
      for (int seq = 0; seq < RECORDS; ++seq) {
        // Built by appending: GCC 12 at -O3 reports a false -Wrestrict for
        // "literal" + std::string (GCC bug 105329); drop this once it is gone.
        std::string source = "w";
        source += std::to_string(w);
        std::string message = source;
        message += '-';
        message += std::to_string(seq);
        message += '-';
        message.append(padding(w, seq), 'x');
        log->write_record(source, LogLevel::Info, message);
      }
    });
  }
  // The monitor has to watch until the last writer is finished, so the writers are joined before
  // it is told to stop.
  for (auto& writer : writers) writer.join();
  done = true;
  monitor.join();

  EXPECT_EQ(violations.load(), 0);
  EXPECT_THAT(folder_entries(), ::testing::ElementsAre("Kesta.log"));
  EXPECT_LE(fs::file_size(path), MAX_LOG_FILE_BYTES);

  // The writer's number stands both in the target and in the message, so a line pieced together
  // from two records shows as a mismatch. One digit is enough for four writers.
  std::regex pattern(R"(^\[2025-03-01\]\[14:02:07\]\[w(\d)\]\[INFO\] w(\d)-(\d+)-(x*)$)");
  // Every line is one whole record; returns how many there are.
  auto check_whole = [&](const std::string& text) -> size_t {
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    auto lines = split_lines(text);
    // Starting at -1 lets record 0 pass the strict comparison below.
    std::vector<int> last_seq(WRITERS, -1);
    for (const auto& line : lines) {
      std::smatch match;
      if (!std::regex_match(line, match, pattern)) {
        ADD_FAILURE() << "torn record: " << line.substr(0, 80);
        continue;
      }
      int writer = std::stoi(match[1]);
      int seq = std::stoi(match[3]);
      EXPECT_EQ(std::stoi(match[2]), writer);
      EXPECT_EQ(match[4].length(), static_cast<long>(padding(writer, seq)));
      // Each writer's records stay in the order it wrote them.
      EXPECT_GT(seq, last_seq[writer]);
      last_seq[writer] = seq;
    }
    return lines.size();
  };
  // How many records the file still holds depends on when it was last rotated, so a gap in the
  // numbers is allowed there. Standard output is not rotated and must have all 1200.
  EXPECT_GT(check_whole(read_file(path)), 0u);
  EXPECT_EQ(check_whole(stdout_text()), static_cast<size_t>(WRITERS * RECORDS));
}

// Root ignores permission bits, so the folder is made unusable by putting a
// regular file where a folder must be.
struct UnusableCase {
  const char* name;
  const char* regular_file;  // relative to the state folder's parent
  const char* directory;     // likewise, made before the file
  // Part of the single line expected on standard error; it tells a folder that cannot be made from
  // a file that cannot be opened.
  const char* expected_text;
};

class LogUnusableFolder : public LogFixture, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(LogUnusableFolder, SaysSoOnceAndKeepsWritingToStandardOutput) {
  const auto& param = GetParam();
  // An empty directory name means that nothing has to be made first. In the third case the log
  // file's own path is a folder, and the file inside keeps it from being empty.
  if (*param.directory) fs::create_directories(m_dir / param.directory);
  std::ofstream(m_dir / param.regular_file) << "not a folder";
  std::shared_ptr<LogFacility> log;
  std::string errors;
  {
    // The capture must be in place before start(), because the complaint is made while the
    // facility opens its file. The record that follows must not add a second one.
    test::FdCapture capture(STDERR_FILENO, m_dir / "stderr.txt");
    log = start();
    log->write_record("t", LogLevel::Error, "still here");
    errors = capture.release();
  }
  auto lines = split_lines(errors);
  // Fatal, since the checks below read the first line.
  ASSERT_EQ(lines.size(), 1u) << errors;
  EXPECT_THAT(lines[0], ::testing::StartsWith("log: "));
  EXPECT_THAT(lines[0], ::testing::HasSubstr(param.expected_text));
  EXPECT_THAT(lines[0], ::testing::HasSubstr("records go to standard output only"));
  EXPECT_EQ(log->file_path(), "");
  EXPECT_EQ(stdout_text(), fixed_line("t", "ERROR", "still here"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogUnusableFolder,
    ::testing::Values(UnusableCase{"StateFolderIsAFile", "state", "", "cannot create the log folder"},
                      UnusableCase{"AppFolderIsAFile", "state/app.kesta", "state",
                                   "cannot create the log folder"},
                      UnusableCase{"LogFileIsAFolder", "state/app.kesta/Kesta.log/inside",
                                   "state/app.kesta/Kesta.log", "cannot open the log file"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The log folder must be the user's own and closed to others' writes; the
// file is never reached through a link.
struct UnsafeCase {
  const char* name;
  // Gets a log folder that exists, is empty and has mode 0700, then spoils one thing about the
  // place before the facility starts.
  std::function<void(const std::string& folder, const std::string& file, const std::string& victim)> prepare;
  const char* expected_text;
};

class LogUnsafePlace : public LogFixture, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(LogUnsafePlace, SaysSoOnceWritesNoFileAndLeavesTheLinkedFileAlone) {
  const auto& param = GetParam();
  // The skip goes by the case's name, so renaming that case means changing this text too.
  if (::geteuid() != 0 && std::string(param.name).find("AnotherUsers") != std::string::npos) {
    GTEST_SKIP() << "making a folder another user's needs root";
  }
  const std::string victim = m_dir / "victim.txt";
  std::ofstream(victim) << "the user's own file\n";
  fs::create_directories(log_folder());
  ::chmod(log_folder().c_str(), 0700);
  param.prepare(log_folder(), log_path(), victim);
  std::shared_ptr<LogFacility> log;
  std::string errors;
  {
    test::FdCapture capture(STDERR_FILENO, m_dir / "stderr.txt");
    log = start();
    // 200 lines of 400 bytes make 80000 bytes, twice the limit. A facility that had merely put off
    // its file until the next rotation would create one here, and one that complained for each
    // record would print more than a line.
    for (int i = 0; i < 200; ++i) log->write_record("t", LogLevel::Info, message_for_line(400));
    errors = capture.release();
  }
  auto lines = split_lines(errors);
  ASSERT_EQ(lines.size(), 1u) << errors;
  EXPECT_THAT(lines[0], ::testing::StartsWith("log: "));
  EXPECT_THAT(lines[0], ::testing::HasSubstr(param.expected_text));
  EXPECT_THAT(lines[0], ::testing::EndsWith("; records go to standard output only"));
  EXPECT_EQ(log->file_path(), "");
  EXPECT_EQ(read_file(victim), "the user's own file\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogUnsafePlace,
    ::testing::Values(
        UnsafeCase{"ALinkInPlaceOfTheFile",
                   [](const std::string&, const std::string& file, const std::string& victim) {
                     fs::create_symlink(victim, file);
                   },
                   "is a symbolic link"},
        UnsafeCase{"AHardLinkInPlaceOfTheFile",
                   [](const std::string&, const std::string& file, const std::string& victim) {
                     // Opening a hard link looks just like opening an ordinary file, so a check
                     // for symbolic links does not catch it; the number of names of the file does.
                     fs::create_hard_link(victim, file);
                   },
                   "has other names (hard links)"},
        UnsafeCase{"AFolderOthersMayWriteTo",
                   [](const std::string& folder, const std::string&, const std::string&) {
                     ::chmod(folder.c_str(), 0777);
                   },
                   "may be written by other users"},
        UnsafeCase{"ALinkInPlaceOfTheFolder",
                   [](const std::string& folder, const std::string&, const std::string& victim) {
                     // Removes the folder itself, which works because it is still empty. The link
                     // then leads to a real folder, so the refusal is due to the link and not to a
                     // missing target.
                     fs::remove(folder);
                     fs::create_symlink(fs::path(victim).parent_path(), folder);
                   },
                   "is a symbolic link"},
        UnsafeCase{"AnotherUsersFolder",
                   [](const std::string& folder, const std::string& file, const std::string& victim) {
                     fs::create_symlink(victim, file);
                     ::lchown(file.c_str(), 1, 1);
                     ::chown(folder.c_str(), 1, 1);
                   },
                   "belongs to another user"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(LogFixture, RotationNeverFollowsALinkPutInPlaceOfTheFile) {
  const std::string victim = m_dir / "victim.txt";
  std::ofstream(victim) << "kept";
  auto log = start();
  log->write_record("t", LogLevel::Info, "first");
  // The user's own link, or one left from before: the open file is written
  // until it is full, and the rotation then replaces the link, not its target.
  fs::remove(log_path());
  fs::create_symlink(victim, log_path());
  // The first line has 38 bytes, and 99 more of 400 bring the file to 39638. The hundredth would
  // make it 40038, so it begins a fresh file, which ends with 21 lines or 8400 bytes.
  for (int i = 0; i < 120; ++i) log->write_record("t", LogLevel::Info, message_for_line(400));
  EXPECT_EQ(read_file(victim), "kept");
  EXPECT_FALSE(fs::is_symlink(log_path()));
  EXPECT_LE(fs::file_size(log_path()), MAX_LOG_FILE_BYTES);
  EXPECT_THAT(folder_entries(), ::testing::ElementsAre("Kesta.log"));
}

TEST(LogFacilityOwnership, RefusesToStartWithoutASharedOwner) {
  // Lives on the stack, so no shared pointer owns it. It is started by hand, outside the builder,
  // and has to report failure because the application's sink is held as a shared pointer.
  LogFacility log;
  auto config = config::make_shell_config();
  ASSERT_TRUE(config);
  platform::AppBuilder builder;
  platform::headless::HeadlessPlatform platform;
  auto app = platform.build(std::move(builder), std::move(*config));
  ASSERT_TRUE(app);
  EXPECT_FALSE(log.start(**app));
}

}  // namespace
}  // namespace kesta::shell
