#pragma once

// What a second launch hands to the running instance, and the framed form in
// which it travels over the single-instance socket.
//
// Frame: the four bytes "KSI1", a 32-bit big-endian count of arguments, each
// argument as a 32-bit big-endian length and its bytes, then the working
// directory in the same length-and-bytes form. Nothing may follow.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kesta::shell {

struct SecondLaunch {
  // The command-line arguments of the second launch, the program path first.
  std::vector<std::string> arguments;
  // The current directory of the second launch.
  std::string working_directory;

  bool operator==(const SecondLaunch&) const = default;
};

// The largest frame either side accepts; a command line cannot be longer on
// Linux, so anything bigger is not a launch.
inline constexpr size_t MAX_SECOND_LAUNCH_FRAME_BYTES = 4 * 1024 * 1024;

std::string encode_second_launch(const SecondLaunch& launch);

// Fails on a wrong tag, a length that runs past the end, trailing bytes or a
// frame above the limit.
Result<SecondLaunch> decode_second_launch(std::string_view frame);

// This process's own launch: its arguments from /proc/self/cmdline and its
// current directory.
Result<SecondLaunch> current_launch();

}  // namespace kesta::shell
