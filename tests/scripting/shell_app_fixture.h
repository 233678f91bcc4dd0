#pragma once

// The shell's own configuration and permission table on the headless
// platform, for tests of what pages may ask, and a page's request answered
// as parsed JSON.

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "config/permissions.h"
#include "config/shell_config.h"
#include "platform/headless/headless_platform.h"
#include "scripting/script_interface.h"

namespace kesta::scripting {

using platform::AppBuilder;
using platform::AppHandle;

// `builder` may already hold a script interface with the commands under
// test; without one it gets one.
inline Result<AppHandle> build_shell_app(platform::headless::HeadlessPlatform& platform,
                                         AppBuilder builder = {}) {
  auto config = config::make_shell_config();
  if (!config) return config.error();
  auto scripts = builder.state<ScriptInterface>();
  if (!scripts) scripts = ScriptInterface::install(builder);
  scripts->set_permissions(
      std::make_shared<const config::PermissionTable>(config::build_permission_table(config.value())));
  return platform.build(std::move(builder), std::move(config.value()));
}

// What the page at `url` in window `label` gets for `operation`: the answer,
// or the error the shell gives it.
inline Result<nlohmann::json> page_request(App& app, const std::string& label, const std::string& url,
                                           const std::string& operation,
                                           const nlohmann::json& args = nlohmann::json::object()) {
  nlohmann::json body = {{"cmd", operation}, {"args", args}};
  auto answer = app.handle_script_request(label, url, body.dump());
  if (!answer) return answer.error();
  return nlohmann::json::parse(*answer);
}

}  // namespace kesta::scripting
