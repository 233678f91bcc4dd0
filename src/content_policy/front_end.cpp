/*
 * Passes the question on to the configuration code, which reads the address.
 */
#include "content_policy/front_end.h"

#include "config/permissions.h"

namespace kesta::content_policy {

std::optional<uint16_t> front_end_port(const config::ShellConfig& config) {
  return config::front_end_port(config);
}

}  // namespace kesta::content_policy
