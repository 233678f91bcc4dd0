#pragma once

#include <string_view>

namespace kesta::pages {

// The name of the backend executable beside the shell's own: the sidecar
// starts it, and the permission table lets local content run it.
inline constexpr std::string_view BACKEND_NAME = "desktop";

}  // namespace kesta::pages
