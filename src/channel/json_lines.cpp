#include "channel/json_lines.h"

#include <exception>

namespace kesta::channel {

// The one place where the writer's exceptions become results.
Result<std::string> to_compact_json(const nlohmann::json& value) {
  try {
    // nlohmann keeps object members in a std::map, whose string keys compare
    // as unsigned bytes: that is the byte order the backend expects. Its
    // default escaping (\b \t \n \f \r, \u00xx for other controls, raw
    // UTF-8, solidus untouched) is the one the line format prescribes.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Error{e.what()};
  } catch (...) {
    return Error{"unknown error while writing JSON"};
  }
}

Result<std::string> event_line(std::string_view name, nlohmann::json payload) {
  try {
    nlohmann::json event = nlohmann::json::object();
    event["name"] = std::string(name);
    event["payload"] = std::move(payload);
    event["type"] = "event";
    return to_compact_json(event);
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

}  // namespace kesta::channel
