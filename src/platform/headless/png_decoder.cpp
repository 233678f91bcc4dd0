#include "platform/headless/png_decoder.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kesta::platform::headless {

namespace {

// What libpng's callbacks reach through the png struct: the input and the
// last error. Plain data only, since libpng leaves its callbacks with
// longjmp, which runs no destructors.
struct ReadState {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;
  char error[160] = {};
};

void error_cb(png_structp png, png_const_charp message) noexcept {
  auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
  std::snprintf(state->error, sizeof state->error, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

// Warnings (an unknown chunk, a bad gamma value) do not stop decoding, and
// the shell's output is no place for them.
void warning_cb(png_structp /*png*/, png_const_charp /*message*/) noexcept {}

void read_cb(png_structp png, png_bytep out, size_t length) noexcept {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  if (length > state->size - state->offset) png_error(png, "the PNG data ends too early");
  std::memcpy(out, state->data + state->offset, length);
  state->offset += length;
}

// Owns libpng's read and info structs.
class PngReader {
 public:
  explicit PngReader(ReadState& state) {
    m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, error_cb, warning_cb);
    if (m_png) m_info = png_create_info_struct(m_png);
    if (m_info) png_set_read_fn(m_png, &state, read_cb);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() {
    if (m_png) png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
  }

  bool ready() const { return m_info != nullptr; }
  png_structp png() const { return m_png; }
  png_infop info() const { return m_info; }

 private:
  png_structp m_png = nullptr;
  png_infop m_info = nullptr;
};

// Each step that can fail runs in a function of its own that holds no C++
// object, so the longjmp out of libpng skips no destructor. The steps say
// whether they got through.

// Reading the header allocates nothing for pixels: the size is checked
// before anything is.
bool read_header(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

bool set_rgba_output(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  const png_byte color_type = png_get_color_type(png, info);
  // Palettes, greys under 8 bits and tRNS transparency become 8-bit
  // channels and an alpha channel.
  png_set_expand(png);
  png_set_scale_16(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

Error png_error_text(const ReadState& state) {
  return Error{std::string("the PNG image could not be read: ") + state.error};
}

}  // namespace

Result<DecodedImage> decode_png(std::span<const uint8_t> encoded, const ImageSizeLimits& limits) {
  if (encoded.size() < 8 || png_sig_cmp(encoded.data(), 0, 8) != 0) return Error{"the image is not a PNG"};
  ReadState state;
  state.data = encoded.data();
  state.size = encoded.size();
  PngReader reader(state);
  if (!reader.ready()) return Error{"the PNG reader could not be made"};

  if (!read_header(reader.png(), reader.info())) return png_error_text(state);
  const uint32_t width = png_get_image_width(reader.png(), reader.info());
  const uint32_t height = png_get_image_height(reader.png(), reader.info());
  if (!limits.allow(width, height)) return image_over_limits(width, height, limits);

  if (!set_rgba_output(reader.png(), reader.info())) return png_error_text(state);
  const size_t row_bytes = size_t{width} * 4;
  if (png_get_rowbytes(reader.png(), reader.info()) != row_bytes) {
    return Error{"the PNG image could not be read as 8-bit RGBA"};
  }

  DecodedImage image;
  image.width = width;
  image.height = height;
  image.rgba.resize(row_bytes * height);
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = image.rgba.data() + row_bytes * y;
  if (!read_rows(reader.png(), rows.data())) return png_error_text(state);
  return image;
}

}  // namespace kesta::platform::headless
