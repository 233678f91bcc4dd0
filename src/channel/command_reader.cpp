#include "channel/command_reader.h"

namespace kesta::channel {

namespace {

using json = nlohmann::json;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::optional<json> parse_limited(std::string_view line) {
  // The parser would skip a leading byte order mark, but it is not one of
  // the characters a line may have around its JSON text.
  if (line.starts_with(BYTE_ORDER_MARK)) return std::nullopt;
  // The parser takes a NUL byte for the end of its input and would accept
  // whatever follows it; a NUL can be part of no valid line.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  bool too_deep = false;
  // `depth` is the depth before the bracket or brace is entered, so the
  // outermost one is at depth 0 and the 128th level at depth 127.
  json::parser_callback_t limit_depth = [&too_deep](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= MAX_NESTING_DEPTH) {
      too_deep = true;
      return false;
    }
    return true;
  };
  json value = json::parse(line.begin(), line.end(), limit_depth, /*allow_exceptions=*/false,
                           /*ignore_comments=*/false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

// The one place where the reader's exceptions (out of memory) are caught.
std::optional<CommandMessage> read_command(std::string_view line) noexcept {
  try {
    auto value = parse_limited(line);
    if (!value || !value->is_object()) return std::nullopt;
    auto type = value->find("type");
    if (type == value->end() || !type->is_string() || type->get_ref<const std::string&>() != "command") {
      return std::nullopt;
    }
    CommandMessage message;
    auto name = value->find("name");
    if (name != value->end() && name->is_string()) message.name = name->get<std::string>();
    auto payload = value->find("payload");
    if (payload != value->end()) message.payload = std::move(*payload);
    return message;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kesta::channel
