#pragma once

// Which pages get the script interface (the bridge between a page and the
// shell). The interface needs an isolated script world, which costs the web
// process several megabytes, so only the pages that the permission table
// gives something get it: the backend's pages and local content, and none
// at all when the configuration turns the interface off. Pure logic; any
// thread.

#include <string>
#include <vector>

#include "config/shell_config.h"

namespace kesta::content_policy {

// The engine's user-content URL patterns ("scheme://host/path", which match
// every port) of the pages that get the interface; empty: no page does.
std::vector<std::string> bridge_pages(const config::ShellConfig& config);

}  // namespace kesta::content_policy
