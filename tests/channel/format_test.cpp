/*
 * Pins down the text format of the channel in both directions. One part checks the exact bytes of
 * outgoing event lines, the next which incoming lines count as commands and what is read from
 * them, and the last how a byte stream is cut into lines whatever its chunk borders. Each part is
 * a table of cases run through one parameterized test, followed by single tests for sizes and
 * behaviour that do not fit a table. The parts share no state, and each splitter test makes its
 * own LineSplitter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/command_reader.h"
#include "channel/json_lines.h"
#include "channel/line_splitter.h"

namespace kesta::channel {
namespace {

using json = nlohmann::json;

// Balanced arrays with the given number of levels, so nested(3) is "[[[]]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The same for objects: nested_objects(2) is {"a":{"a":0}}. The innermost 0 is needed because a
// key must have a value, and it adds no level.
std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  text += "0";
  text += std::string(depth, '}');
  return text;
}

// --- writing ---------------------------------------------------------------

struct WriterCase {
  const char* what;
  std::string name;
  json payload;
  std::string line;
};

class EventLineGolden : public testing::TestWithParam<WriterCase> {};

// Compares whole lines and not parsed values, so a change in key order, spacing or escaping fails
// even where the JSON would mean the same.
TEST_P(EventLineGolden, WritesTheExactLine) {
  auto line = event_line(GetParam().name, GetParam().payload);
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ(*line, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, EventLineGolden,
    testing::Values(
        WriterCase{"tray click", "tray_menu_click", json{{"id", "item"}},
                   R"({"name":"tray_menu_click","payload":{"id":"item"},"type":"event"})"},
        WriterCase{"quote and backslash", "menu_click", json{{"id", "a\"b\\c"}},
                   R"({"name":"menu_click","payload":{"id":"a\"b\\c"},"type":"event"})"},
        WriterCase{"short escapes", "e", json{{"id", "\b\t\n\f\r"}},
                   R"({"name":"e","payload":{"id":"\b\t\n\f\r"},"type":"event"})"},
        WriterCase{"other controls as lowercase \\u00xx", "e",
                   json{{"id", std::string("\x00\x01\x1f\x1b", 4)}},
                   R"({"name":"e","payload":{"id":"\u0000\u0001\u001f\u001b"},"type":"event"})"},
        WriterCase{"DEL, solidus and non-ASCII stay raw", "e", json{{"id", "\x7f/é日\xF0\x9F\x98\x80"}},
                   "{\"name\":\"e\",\"payload\":{\"id\":\"\x7f/é日\xF0\x9F\x98\x80\"},\"type\":\"event\"}"},
        WriterCase{
            "keys in byte order, nested, compact", "error",
            json{{"z", 1}, {"B", json::array({true, nullptr, 1.5})}, {"a", json{{"é", 0}, {"e", -2}}}},
            R"({"name":"error","payload":{"B":[true,null,1.5],"a":{"e":-2,"é":0},"z":1},"type":"event"})"},
        WriterCase{"bytes that are not UTF-8 become U+FFFD", "e", json{{"id", "a\xff"}},
                   "{\"name\":\"e\",\"payload\":{\"id\":\"a\xEF\xBF\xBD\"},\"type\":\"event\"}"},
        WriterCase{"empty name and payload that is not an object", "", json("x"),
                   R"({"name":"","payload":"x","type":"event"})"}));

TEST(HeartbeatLine, IsTheTwentyByteObject) {
  EXPECT_EQ(HEARTBEAT_LINE, R"({"type":"heartbeat"})");
  // The braces, "type" with its quotes, the colon and "heartbeat" with its quotes make 2 + 6 + 1 +
  // 11 = 20 bytes, so the constant holds no line terminator.
  EXPECT_EQ(HEARTBEAT_LINE.size(), 20u);
  // The constant and the writer agree, so a change of one shows.
  auto written = to_compact_json(json{{"type", "heartbeat"}});
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, HEARTBEAT_LINE);
}

// --- reading ---------------------------------------------------------------

struct ReaderCase {
  const char* what;
  std::string line;
  bool is_command;
  // This default and the null payload equal what the reader yields when the members are absent, so
  // refused lines and bare commands can leave them out.
  std::string name = "";
  json payload = nullptr;
};

class ReadCommand : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReadCommand, AcceptsOnlyCommandMessages) {
  const auto& c = GetParam();
  auto command = read_command(c.line);
  // Must be fatal: if the two disagree, the checks below would read a command that is not there.
  ASSERT_EQ(command.has_value(), c.is_command) << c.what;
  if (!command) return;
  EXPECT_EQ(command->name, c.name) << c.what;
  EXPECT_EQ(command->payload, c.payload) << c.what;
}

// A line is a command only if all of it is one JSON object whose "type" is exactly the string
// "command". A name that is not a string is read as empty, while a payload of any type is passed
// on unchanged. Of duplicate members the last counts, also for "type". Nesting includes the outer
// object: nested(126) inside it makes 127 levels and is read, nested(127) makes 128 and is
// refused. The explicit length 19 is the 18 bytes of the text plus the NUL, which is refused like
// other trailing bytes.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReadCommand,
    testing::Values(
        ReaderCase{"notify", R"({"type":"command","name":"notify","payload":{"title":"T"}})", true, "notify",
                   json{{"title", "T"}}},
        ReaderCase{"whitespace around and between tokens",
                   " \t\r\n{ \"name\" : \"x\" , \"type\":\"command\" }\t \r", true, "x"},
        ReaderCase{"no name: empty name, null payload", R"({"type":"command"})", true, ""},
        ReaderCase{"name that is a number", R"({"type":"command","name":7})", true, ""},
        ReaderCase{"name that is null", R"({"type":"command","name":null,"payload":1})", true, "", json(1)},
        ReaderCase{"payload that is a string", R"({"type":"command","name":"notify","payload":"hi"})", true,
                   "notify", json("hi")},
        ReaderCase{"other members ignored", R"({"extra":[1,2],"type":"command","name":"n","id":3})", true,
                   "n"},
        ReaderCase{"last duplicate wins",
                   R"({"type":"command","name":"a","name":"b","payload":1,"payload":2})", true, "b", json(2)},
        ReaderCase{"duplicate type, last is command", R"({"type":"event","type":"command","name":"n"})", true,
                   "n"},
        ReaderCase{"duplicate type, last is not command", R"({"type":"command","type":"event","name":"n"})",
                   false},
        ReaderCase{"127 levels of nesting", R"({"type":"command","payload":)" + nested(126) + "}", true, "",
                   json::parse(nested(126))},
        ReaderCase{"128 levels of arrays", R"({"type":"command","payload":)" + nested(127) + "}", false},
        ReaderCase{"128 levels of objects", R"({"type":"command","payload":)" + nested_objects(127) + "}",
                   false},
        ReaderCase{"128 levels at the top", nested(128), false},
        ReaderCase{"Command with a capital C", R"({"type":"Command","name":"notify"})", false},
        ReaderCase{"type with a trailing blank", R"({"type":"command ","name":"notify"})", false},
        ReaderCase{"type that is not a string", R"({"type":1,"name":"notify"})", false},
        ReaderCase{"no type", R"({"name":"notify"})", false},
        ReaderCase{"echoed heartbeat", R"({"type":"heartbeat"})", false},
        ReaderCase{"array, not object", R"([{"type":"command","name":"notify"}])", false},
        ReaderCase{"string value", R"("command")", false}, ReaderCase{"not JSON", "hello", false},
        ReaderCase{"truncated", R"({"type":"command","name":"notify")", false},
        ReaderCase{"two JSON texts on one line",
                   R"({"type":"command","name":"a"}{"type":"command","name":"b"})", false},
        ReaderCase{"two texts separated by a blank", R"({"type":"command","name":"a"} {})", false},
        ReaderCase{"trailing garbage", R"({"type":"command"}x)", false}, ReaderCase{"empty line", "", false},
        ReaderCase{"blank line", " \t", false},
        ReaderCase{"leading byte order mark", "\xEF\xBB\xBF{\"type\":\"command\"}", false},
        ReaderCase{"comments are not JSON", "{\"type\":\"command\"} // hi", false},
        ReaderCase{"NUL after the text", std::string("{\"type\":\"command\"}\0", 19), false},
        ReaderCase{"NUL and garbage after the text", std::string("{\"type\":\"command\"}\0xyz", 22), false},
        ReaderCase{"raw control character in a string", "{\"type\":\"command\",\"name\":\"a\x01\"}", false},
        ReaderCase{"lone surrogate escape", R"({"type":"command","name":"\ud800"})", false},
        ReaderCase{"escaped name is decoded", R"({"type":"command","name":"a\"\u00e9\n"})", true, "a\"é\n"}));

// A plain TEST may share the suite name with the table above, because the instantiated cases run
// under the prefix "Reader/".
TEST(ReadCommand, TenMegabyteLineIsReadWhole) {
  std::string big(10 * 1024 * 1024, 'x');
  auto command = read_command(R"({"type":"command","name":"notify","payload":{"body":")" + big + R"("}})");
  ASSERT_TRUE(command);
  // get_ref looks at the stored string in place, which avoids another copy of ten megabytes.
  EXPECT_EQ(command->payload["body"].get_ref<const std::string&>().size(), big.size());
}

// 524,288 opening and as many closing brackets, one megabyte in total. An array at the top is no
// command anyway, so what matters here is that the call returns.
TEST(ReadCommand, AMegabyteOfNestingIsRefusedWithoutOverflowingTheStack) {
  EXPECT_FALSE(read_command(nested(512 * 1024)));
}

// --- splitting -------------------------------------------------------------

struct SplitCase {
  const char* what;
  // Fed one after the other to the same splitter, so a line may begin in one chunk and end in a
  // later one.
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

class SplitLines : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitLines, DeliversLinesWithoutTheirTerminators) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  // Copies each line, as the callback receives only a view; returning true asks the splitter to go
  // on.
  auto collect = [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  };
  for (const auto& chunk : GetParam().chunks) ASSERT_TRUE(splitter.feed(chunk, collect));
  // Delivers a last line that had no LF. After "a\n" nothing is left over, so it must not add an
  // empty line.
  ASSERT_TRUE(splitter.finish(collect));
  EXPECT_EQ(lines, GetParam().lines) << GetParam().what;
}

// LF ends a line, and one CR directly before it is dropped: "a\r\r\n" gives "a\r". The pair is
// recognised across chunks too, so "a\r" followed by "\nb\n" gives "a" and "b". An LF with nothing
// before it still delivers an empty line, hence three from "\n\r\n\n".
INSTANTIATE_TEST_SUITE_P(
    Splitter, SplitLines,
    testing::Values(SplitCase{"LF", {"a\nb\n"}, {"a", "b"}}, SplitCase{"CRLF", {"a\r\nb\r\n"}, {"a", "b"}},
                    SplitCase{"only one CR is removed", {"a\r\r\n"}, {"a\r"}},
                    SplitCase{"a lone CR is no terminator", {"a\rb\n"}, {"a\rb"}},
                    SplitCase{"CR and LF in separate chunks", {"a\r", "\nb\n"}, {"a", "b"}},
                    SplitCase{"line in many pieces", {"{\"ty", "pe\":", "1}", "\n"}, {"{\"type\":1}"}},
                    SplitCase{"empty lines are lines", {"\n\r\n\n"}, {"", "", ""}},
                    SplitCase{"last line without LF", {"a\nlast"}, {"a", "last"}},
                    SplitCase{"nothing after the last LF", {"a\n"}, {"a"}},
                    SplitCase{"no bytes at all", {}, {}},
                    SplitCase{"NUL inside a line", {std::string("a\0b\n", 4)}, {std::string("a\0b", 3)}}));

TEST(SplitLines, LongLineAcrossEightKibibyteChunks) {
  std::string line(3 * 1024 * 1024 + 17, 'y');
  std::string stream = "first\n" + line + "\r\nafter\n";
  LineSplitter splitter;
  std::vector<std::string> lines;
  // substr shortens the last piece by itself. The stream has 3,145,759 bytes, which makes 384 full
  // chunks and one of 31 bytes that holds the end of the long line, its CRLF and "after\n".
  for (size_t at = 0; at < stream.size(); at += 8192) {
    ASSERT_TRUE(splitter.feed(std::string_view(stream).substr(at, 8192), [&](std::string_view l) {
      lines.emplace_back(l);
      return true;
    }));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1], line);
  EXPECT_EQ(lines[2], "after");
  // finish is not called here: the stream ends with LF, so feed alone has to deliver everything
  // and keep nothing back.
  EXPECT_EQ(splitter.pending_size(), 0u);
}

// The line for which the callback returns false has already been delivered, so "stop" is in the
// list; "b" is not, although it was in the same chunk.
TEST(SplitLines, StopsWhereTheCallerSaysSo) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  bool go_on = splitter.feed("a\nstop\nb\n", [&](std::string_view line) {
    lines.emplace_back(line);
    return line != "stop";
  });
  EXPECT_FALSE(go_on);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "stop"}));
}

}  // namespace
}  // namespace kesta::channel
