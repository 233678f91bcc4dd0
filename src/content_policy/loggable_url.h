#pragma once

// An address as the log shows it.
//
// Pages choose the addresses that end up in the log (a failed load, a
// refused navigation, a hand-off to the browser), and the log file is small
// and begun anew when full: one record of 100 KB would push out everything
// before it. So a logged address is at most MAX_LOGGED_URL_BYTES long, its
// query and fragment are dropped (they carry what a page puts in, seldom
// what a reader needs), and a data: address keeps only its media type. Pure
// logic; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace kesta::content_policy {

inline constexpr size_t MAX_LOGGED_URL_BYTES = 200;

std::string loggable_url(std::string_view url);

}  // namespace kesta::content_policy
