/*
 * Checks the frame that carries a launch's arguments and working directory: what is encoded must
 * decode to an equal launch, and damaged frames must be refused. The malformed cases are mostly
 * made by cutting or extending one valid frame, so their offsets depend on its layout. A last test
 * compares current_launch() with the running process.
 */
#include "shell/second_launch.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <climits>
#include <string>

namespace kesta::shell {
namespace {

struct RoundTripCase {
  const char* name;
  SecondLaunch launch;
};

class SecondLaunchRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The cases cover what a length-prefixed form must preserve: no arguments, empty strings, embedded
// NULs and bytes that are not UTF-8. The argument of 70000 bytes would not fit a 16-bit length.
TEST_P(SecondLaunchRoundTrip, DecodesWhatWasEncoded) {
  const auto& launch = GetParam().launch;
  auto decoded = decode_second_launch(encode_second_launch(launch));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, launch);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SecondLaunchRoundTrip,
    ::testing::Values(
        RoundTripCase{"NoArguments", {{}, "/"}},
        RoundTripCase{"EmptyWorkingDirectory", {{"/usr/bin/kesta"}, ""}},
        RoundTripCase{"EmptyAndBlankArguments", {{"/usr/bin/kesta", "", " ", "--flag=a b"}, "/home/u"}},
        // Bytes that a line- or NUL-separated form would have cut apart.
        RoundTripCase{"SeparatorBytes",
                      {{"kesta", std::string("a\0b", 3), "line\nbreak", "\xff\xfe"}, "/tmp/x\ny"}},
        RoundTripCase{"LongArgument", {{"kesta", std::string(70000, 'x')}, "/srv"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Laid out as a 4-byte tag, a 4-byte count, then each string behind a 4-byte length: "kesta" takes
// 9 bytes and "--x" takes 7, so the working directory begins at offset 24. Changing these strings
// moves the cuts below.
std::string valid_frame() { return encode_second_launch({{"kesta", "--x"}, "/home/u"}); }

struct MalformedCase {
  const char* name;
  std::string frame;
};

class SecondLaunchMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Cutting at 12 leaves the first length without its text. LengthPastEnd announces 256 bytes, high
// byte first, but supplies three.
TEST_P(SecondLaunchMalformed, IsRefused) { EXPECT_FALSE(decode_second_launch(GetParam().frame)); }

INSTANTIATE_TEST_SUITE_P(
    Frames, SecondLaunchMalformed,
    ::testing::Values(
        MalformedCase{"Empty", ""}, MalformedCase{"WrongTag", "KSI2" + valid_frame().substr(4)},
        MalformedCase{"TagOnly", "KSI1"}, MalformedCase{"CutInsideArgument", valid_frame().substr(0, 12)},
        MalformedCase{"CutBeforeWorkingDirectory", valid_frame().substr(0, 4 + 4 + 9 + 7)},
        MalformedCase{"TrailingByte", valid_frame() + "!"},
        // A count of four billion arguments in a frame of a few bytes must be
        // refused before anything is allocated for them.
        MalformedCase{"HugeCount", std::string("KSI1\xff\xff\xff\xff", 8) + std::string(8, '\0')},
        MalformedCase{"LengthPastEnd", std::string("KSI1\0\0\0\1\0\0\1\0abc", 15)},
        MalformedCase{"OverLimit", std::string("KSI1") + std::string(MAX_SECOND_LAUNCH_FRAME_BYTES, '\0')}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CurrentLaunch, IsThisProcesssArgumentsAndDirectory) {
  auto launch = current_launch();
  ASSERT_TRUE(launch) << launch.error().message;
  // Fatal, because front() on an empty vector is undefined.
  ASSERT_FALSE(launch->arguments.empty());
  // gtest runs this binary by its path; the program path comes first.
  EXPECT_NE(launch->arguments.front().find("shell_instance_tests"), std::string::npos);
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(launch->working_directory, cwd);
}

}  // namespace
}  // namespace kesta::shell
