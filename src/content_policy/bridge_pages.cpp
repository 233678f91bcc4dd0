/*
 * Puts the configuration's on/off switch in front of the page list that the permission code works
 * out.
 */
#include "content_policy/bridge_pages.h"

#include "config/permissions.h"

namespace kesta::content_policy {

std::vector<std::string> bridge_pages(const config::ShellConfig& config) {
  if (!config.web.script_interface) return {};
  return config::script_interface_pages(config);
}

}  // namespace kesta::content_policy
