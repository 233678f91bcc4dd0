#include "shell/second_launch.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

#include "base/unique_fd.h"

namespace kesta::shell {

namespace {

constexpr std::string_view FRAME_TAG = "KSI1";

// Shifts put the highest byte first whatever the machine's own byte order: 258 becomes 00 00 01
// 02.
void put_u32(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xFF));
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

void put_string(std::string& out, std::string_view text) {
  put_u32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// Reads from the front of `rest`, consuming what it reads.
bool take_u32(std::string_view& rest, uint32_t& value) {
  if (rest.size() < 4) return false;
  value = 0;
  // The cast to an unsigned byte comes first, since a negative char would be sign-extended and
  // overwrite the higher bits.
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(rest[i]);
  rest.remove_prefix(4);
  return true;
}

bool take_string(std::string_view& rest, std::string& text) {
  uint32_t length = 0;
  // A length of 5 with 3 bytes left fails here with the length already consumed, so a caller must
  // give up on the frame after a failure.
  if (!take_u32(rest, length) || rest.size() < length) return false;
  text.assign(rest.substr(0, length));
  rest.remove_prefix(length);
  return true;
}

Result<std::string> read_whole_file(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return errno_error(std::string("open ") + path, errno);
  std::string content;
  char buffer[4096];
  // Files under /proc report no useful size, so reading goes on until read returns 0.
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(std::string("read ") + path, errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace

std::string encode_second_launch(const SecondLaunch& launch) {
  // One argument "ab" with the directory "/" makes 19 bytes: tag 4, count 4, argument 4 + 2,
  // directory 4 + 1.
  std::string out(FRAME_TAG);
  put_u32(out, static_cast<uint32_t>(launch.arguments.size()));
  for (const auto& argument : launch.arguments) put_string(out, argument);
  put_string(out, launch.working_directory);
  return out;
}

Result<SecondLaunch> decode_second_launch(std::string_view frame) {
  if (frame.size() > MAX_SECOND_LAUNCH_FRAME_BYTES) return Error{"second-launch frame too large"};
  // substr stops at the end of a short frame, so an empty or cut-off one simply fails the
  // comparison.
  if (frame.substr(0, FRAME_TAG.size()) != FRAME_TAG) return Error{"second-launch frame has no tag"};
  std::string_view rest = frame.substr(FRAME_TAG.size());
  uint32_t count = 0;
  if (!take_u32(rest, count)) return Error{"second-launch frame ends before its argument count"};
  // Every argument needs at least its four length bytes; a larger count
  // cannot be honest, and must not size an allocation.
  if (count > rest.size() / 4) return Error{"second-launch frame announces more arguments than it holds"};
  SecondLaunch launch;
  launch.arguments.resize(count);
  for (auto& argument : launch.arguments) {
    if (!take_string(rest, argument)) return Error{"second-launch frame ends inside an argument"};
  }
  if (!take_string(rest, launch.working_directory)) {
    return Error{"second-launch frame ends inside the working directory"};
  }
  if (!rest.empty()) return Error{"second-launch frame has trailing bytes"};
  return launch;
}

Result<SecondLaunch> current_launch() {
  auto cmdline = read_whole_file("/proc/self/cmdline");
  if (!cmdline) return cmdline.error();
  SecondLaunch launch;
  // Arguments are separated, and ended, by NUL bytes.
  std::string_view rest = *cmdline;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    if (end == std::string_view::npos) end = rest.size();
    // Two NUL bytes in a row keep an empty argument in its place: "a", NUL, NUL, "b", NUL gives
    // "a", "" and "b".
    launch.arguments.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  std::string cwd(4096, '\0');
  // ERANGE means the path did not fit, so the buffer is doubled and the call repeated.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return errno_error("getcwd", errno);
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  launch.working_directory = std::move(cwd);
  return launch;
}

}  // namespace kesta::shell
