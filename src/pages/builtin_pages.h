#pragma once

// The pages built into the shell: the loading page that the main window
// shows while the backend starts, the failure page it shows when the backend
// never listens, and the crash page a window shows when its web process ended
// twice within a minute. Each is one self-contained HTML document carried as
// a base64 data URL, encoded at compile time, except the failure page, which
// names the backend's path and is encoded once that is known; nothing is
// written or read.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kesta::pages {

// The attribute that marks an element as a handle for moving the window.
inline constexpr std::string_view DRAG_MARKER_ATTRIBUTE = "data-kesta-drag-region";

struct OklchColour {
  double lightness;
  double chroma;
  double hue_degrees;
};

// The background of every built-in page; the window is painted in it before
// the loading page is, so that the first frame already has the page's colour.
inline constexpr OklchColour PAGE_BACKGROUND{0.13, 0.008, 70.0};

inline constexpr char LOADING_PAGE_HTML[] =
    R"html(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<style>
:root { color-scheme: dark; }
html, body {
  margin: 0;
  height: 100%;
  background: oklch(0.13 0.008 70);
  display: flex;
  align-items: center;
  justify-content: center;
  font-family: ui-monospace, SFMono-Regular, Menlo, monospace;
  user-select: none;
}
.mark { display: flex; flex-direction: column; align-items: center; gap: 0.9rem; }
.word { color: oklch(0.96 0.012 70); font-size: 0.9375rem; letter-spacing: 0.09em; }
.dots { display: flex; flex-direction: row; gap: 0.375rem; }
.dots span {
  width: 5px;
  height: 5px;
  border-radius: 0;
  background: oklch(0.56 0.009 70);
  animation: pulse 1.1s ease-in-out infinite;
}
.dots span:nth-child(2) { animation-delay: 0.15s; }
.dots span:nth-child(3) { animation-delay: 0.3s; }
@keyframes pulse {
  0%, 80%, 100% { background: oklch(0.56 0.009 70); }
  40% { background: oklch(0.97 0.012 70); }
}
@media (prefers-reduced-motion: reduce) {
  .dots span { animation: none; background: oklch(0.56 0.009 70); }
}
</style>
</head>
<body>
<div class="mark" data-kesta-drag-region>
<p class="word" data-kesta-drag-region>kesta</p>
<div class="dots" aria-hidden="true"><span></span><span></span><span></span></div>
</div>
</body>
</html>
)html";

namespace detail {

// Two NUL-terminated documents as one, still NUL-terminated.
template <size_t A, size_t B>
constexpr std::array<char, A + B - 1> join(const char (&first)[A], const char (&second)[B]) {
  std::array<char, A + B - 1> out{};
  for (size_t i = 0; i + 1 < A; ++i) out[i] = first[i];
  for (size_t i = 0; i < B; ++i) out[A - 1 + i] = second[i];
  return out;
}

}  // namespace detail

// The head of the pages that tell the user something went wrong: the loading
// page's colours, with selectable text.
inline constexpr char NOTICE_PAGE_HEAD[] =
    R"html(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<style>
:root { color-scheme: dark; }
html, body {
  margin: 0;
  height: 100%;
  background: oklch(0.13 0.008 70);
  color: oklch(0.96 0.012 70);
  display: flex;
  align-items: center;
  justify-content: center;
  font-family: ui-monospace, SFMono-Regular, Menlo, monospace;
  user-select: text;
  -webkit-user-select: text;
}
.box { max-width: 34rem; padding: 2rem; line-height: 1.6; }
h1 { font-size: 0.9375rem; font-weight: 400; letter-spacing: 0.09em; margin: 0 0 1rem 0; }
p { color: oklch(0.72 0.010 70); font-size: 0.8125rem; margin: 0 0 0.75rem 0; }
code { color: oklch(0.96 0.012 70); background: oklch(0.19 0.009 70); padding: 0.1rem 0.35rem; }
</style>
</head>
)html";

// The failure page: its text before and after the path of the backend, which
// the page names so that the user can run it and read why it ended.
inline constexpr char FAILURE_PAGE_BODY_BEFORE_PATH[] = R"html(<body>
<div class="box" data-kesta-drag-region>
<h1>kesta did not start</h1>
<p>The backend never began listening, so there is nothing to show.
It is usually a port already taken, or a sidecar that failed to unpack.</p>
<p>Run <code>kesta mcp status</code> in a terminal for the reason, or quit and open kesta again.
If it keeps happening, launching <code>)html";
inline constexpr char FAILURE_PAGE_BODY_AFTER_PATH[] = R"html(</code> directly prints why.</p>
</div>
</body>
</html>
)html";

// The failure page's look, with the news that the web process ended twice.
inline constexpr auto CRASH_PAGE_HTML = detail::join(NOTICE_PAGE_HEAD, R"html(<body>
<div class="box" data-kesta-drag-region>
<h1>kesta stopped showing the app</h1>
<p>The part of kesta that draws this window ended unexpectedly twice within a minute,
so it was not started again. The backend is still running.</p>
<p>Quit and open kesta again. If it keeps happening, <code>Kesta.log</code>
in <code>~/.local/state/app.kesta</code> records each time it ended.</p>
</div>
</body>
</html>
)html");

namespace detail {

inline constexpr std::string_view DATA_URL_PREFIX = "data:text/html;base64,";

constexpr size_t data_url_length(size_t document_length) {
  return DATA_URL_PREFIX.size() + (document_length + 2) / 3 * 4;
}

// Writes the data URL of `document` (standard base64, RFC 4648, with
// padding, behind the prefix) to `out`, which has data_url_length() room.
constexpr void write_data_url(std::string_view document, char* out) {
  constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t o = 0;
  for (char c : DATA_URL_PREFIX) out[o++] = c;
  const size_t length = document.size();
  for (size_t i = 0; i < length; i += 3) {
    unsigned b0 = static_cast<unsigned char>(document[i]);
    unsigned b1 = i + 1 < length ? static_cast<unsigned char>(document[i + 1]) : 0;
    unsigned b2 = i + 2 < length ? static_cast<unsigned char>(document[i + 2]) : 0;
    unsigned triple = (b0 << 16) | (b1 << 8) | b2;
    out[o++] = ALPHABET[(triple >> 18) & 63];
    out[o++] = ALPHABET[(triple >> 12) & 63];
    out[o++] = i + 1 < length ? ALPHABET[(triple >> 6) & 63] : '=';
    out[o++] = i + 2 < length ? ALPHABET[triple & 63] : '=';
  }
}

template <size_t N>
constexpr std::array<char, data_url_length(N - 1)> make_data_url(const char (&document)[N]) {
  std::array<char, data_url_length(N - 1)> out{};
  write_data_url(std::string_view(document, N - 1), out.data());
  return out;
}

template <size_t N>
constexpr std::array<char, data_url_length(N - 1)> make_data_url(const std::array<char, N>& document) {
  std::array<char, data_url_length(N - 1)> out{};
  write_data_url(std::string_view(document.data(), N - 1), out.data());
  return out;
}

inline constexpr auto LOADING_PAGE_DATA = make_data_url(LOADING_PAGE_HTML);
inline constexpr auto CRASH_PAGE_DATA = make_data_url(CRASH_PAGE_HTML);

}  // namespace detail

inline constexpr std::string_view LOADING_PAGE_URL{detail::LOADING_PAGE_DATA.data(),
                                                   detail::LOADING_PAGE_DATA.size()};
inline constexpr std::string_view CRASH_PAGE_URL{detail::CRASH_PAGE_DATA.data(),
                                                 detail::CRASH_PAGE_DATA.size()};

// The failure page's document, naming `backend_path` (escaped for HTML).
inline std::string failure_page_html(std::string_view backend_path) {
  std::string html(NOTICE_PAGE_HEAD);
  html += FAILURE_PAGE_BODY_BEFORE_PATH;
  for (char c : backend_path) {
    switch (c) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      default:
        html += c;
    }
  }
  html += FAILURE_PAGE_BODY_AFTER_PATH;
  return html;
}

// The failure page as a data URL, built when the backend is known.
inline std::string failure_page_url(std::string_view backend_path) {
  const std::string html = failure_page_html(backend_path);
  std::string url(detail::data_url_length(html.size()), '\0');
  detail::write_data_url(html, url.data());
  return url;
}

}  // namespace kesta::pages
