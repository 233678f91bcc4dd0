#pragma once

// Numbers as the kernel writes them in /proc: plain decimal or hex digits,
// nothing else (no sign, no blank, no prefix), refused when they overflow.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace kesta::procfs {

template <class T>
std::optional<T> digits_value(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  T value = 0;
  for (char c : digits) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    const auto small_digit = static_cast<T>(digit);
    const auto small_base = static_cast<T>(base);
    if (value > (std::numeric_limits<T>::max() - small_digit) / small_base) return std::nullopt;
    value = static_cast<T>(value * small_base + small_digit);
  }
  return value;
}

template <class T>
std::optional<T> decimal(std::string_view digits) {
  return digits_value<T>(digits, 10);
}

template <class T>
std::optional<T> hex(std::string_view digits) {
  return digits_value<T>(digits, 16);
}

}  // namespace kesta::procfs
