#include "content_policy/loggable_url.h"

#include "base/url.h"

namespace kesta::content_policy {

namespace {

// What stands for the part of an address that was left out.
constexpr std::string_view ELISION = "...";
// A data: address's media type and parameters are the page's to choose too.
constexpr size_t MAX_MEDIA_TYPE_BYTES = 64;

// At most `limit` bytes of `text`, never ending inside a UTF-8 sequence.
std::string_view head(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string with_size(std::string_view kept, size_t whole) {
  std::string shown(kept);
  shown += ELISION;
  shown += " (";
  shown += std::to_string(whole);
  shown += " bytes)";
  return shown;
}

std::string data_url(std::string_view url) {
  const size_t comma = url.find(',');
  std::string_view media_type = url.substr(0, comma == std::string_view::npos ? url.size() : comma);
  std::string kept(head(media_type, MAX_MEDIA_TYPE_BYTES));
  if (kept.size() == media_type.size() && comma != std::string_view::npos) kept += ',';
  return with_size(kept, url.size());
}

}  // namespace

std::string loggable_url(std::string_view url) {
  if (url_scheme(url) == "data") return data_url(url);
  const size_t end = url.find_first_of("?#");
  const std::string_view base = url.substr(0, end);
  std::string tail;
  if (end != std::string_view::npos) {
    tail += url[end];
    tail += ELISION;
  }
  if (base.size() + tail.size() <= MAX_LOGGED_URL_BYTES) return std::string(base) + tail;
  // Room for the elision and the size: "... (", twenty digits at most and
  // " bytes)".
  constexpr size_t SIZE_NOTE_BYTES = 32;
  return with_size(head(base, MAX_LOGGED_URL_BYTES - SIZE_NOTE_BYTES), url.size());
}

}  // namespace kesta::content_policy
