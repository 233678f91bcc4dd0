#include "sidecar/secret.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

#include "base/unique_fd.h"
#include "base/utf8.h"

namespace kesta::sidecar {

namespace {

constexpr size_t DEVICE_BYTES = 48;
constexpr size_t FALLBACK_VALUES = 8;

void append_hex(std::string& out, const uint8_t* bytes, size_t count) {
  constexpr char DIGITS[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    out.push_back(DIGITS[bytes[i] >> 4]);
    out.push_back(DIGITS[bytes[i] & 0x0F]);
  }
}

// Reads exactly `count` bytes; an early end of file counts as failure.
bool read_exactly(int fd, uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

uint64_t secure_random_u64() {
  uint64_t value = 0;
  auto* bytes = reinterpret_cast<uint8_t*>(&value);
  size_t done = 0;
  while (done < sizeof value) {
    // getrandom without flags blocks only until the kernel's pool is seeded.
    ssize_t n = ::getrandom(bytes + done, sizeof value - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Only a kernel without the call ends here; the library's own
      // non-deterministic source is the last one left.
      std::random_device device;
      return (static_cast<uint64_t>(device()) << 32) | device();
    }
    done += static_cast<size_t>(n);
  }
  return value;
}

}  // namespace

std::string generate_secret(const char* device) {
  std::array<uint8_t, DEVICE_BYTES> bytes{};
  UniqueFd fd(::open(device, O_RDONLY | O_CLOEXEC));
  if (fd && read_exactly(fd.get(), bytes.data(), bytes.size())) {
    std::string out;
    out.reserve(DEVICE_BYTES * 2);
    append_hex(out, bytes.data(), bytes.size());
    return out;
  }
  std::string out;
  for (size_t i = 0; i < FALLBACK_VALUES; ++i) {
    std::array<char, 17> text{};
    std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(secure_random_u64()));
    out.append(text.data(), 16);
  }
  return out;
}

std::string settle_secret(const EnvLookup& env) {
  if (auto value = env("SECRET_KEY_BASE"); value && is_valid_utf8(*value)) return *value;
  return generate_secret();
}

}  // namespace kesta::sidecar
