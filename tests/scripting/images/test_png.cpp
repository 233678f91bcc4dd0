/*
 * Makes PNG files in memory for decoder tests, in two ways. write_png runs a PngContent through
 * libpng, whose output arrives piece by piece in a vector; a libpng error jumps back into
 * write_all, comes out as false and is thrown as an exception. png_header_claiming instead puts
 * the bytes together by hand, so that it can announce a size with no pixels behind it. The sample
 * images and the size-limit check build on these two.
 */
#include "tests/scripting/images/test_png.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <stdexcept>

namespace kesta::test {

namespace {

// libpng calls this repeatedly, so the bytes are appended. An exception must not unwind through
// libpng's C frames; noexcept ends the program instead.
void write_cb(png_structp png, png_bytep data, size_t length) noexcept {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Given explicitly because libpng replaces a null flush function with its default, which takes the
// io pointer for a FILE.
void flush_cb(png_structp /*png*/) noexcept {}

// Owns both libpng structures, so they are freed even when write_png throws. Copying is off
// because two owners would free them twice.
class PngWriter {
 public:
  PngWriter() {
    m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // The info structure is tried only after the first succeeded, so a non-null info() proves that
    // both exist.
    if (m_png) m_info = png_create_info_struct(m_png);
  }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  ~PngWriter() {
    if (m_png) png_destroy_write_struct(&m_png, m_info ? &m_info : nullptr);
  }
  png_structp png() const { return m_png; }
  png_infop info() const { return m_info; }

 private:
  png_structp m_png = nullptr;
  png_infop m_info = nullptr;
};

// No C++ object lives in this frame, so libpng's longjmp skips none.
bool write_all(png_structp png, png_infop info, const PngContent& content, png_bytepp rows,
               std::vector<uint8_t>* out) {
  // Returns 0 when set up and non-zero when libpng jumps back after an error, so it has to come
  // before the calls that can fail.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, write_cb, flush_cb);
  png_set_IHDR(png, info, content.width, content.height, content.bit_depth, content.color_type,
               content.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!content.palette.empty()) {
    png_set_PLTE(png, info, content.palette.data(), static_cast<int>(content.palette.size()));
  }
  // There may be fewer alpha values than colours; the remaining palette entries are opaque.
  if (!content.palette_alpha.empty()) {
    png_set_tRNS(png, info, content.palette_alpha.data(), static_cast<int>(content.palette_alpha.size()),
                 nullptr);
  }
  png_write_info(png, info);
  // The rows are still handed over whole and in normal order; libpng picks the pixels of each
  // Adam7 pass out of them.
  if (content.interlaced) png_set_interlace_handling(png);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  // PNG integers are big-endian: 13 is written as 0, 0, 0, 13.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

std::vector<uint8_t> write_png(const PngContent& content) {
  PngWriter writer;
  if (!writer.info()) throw std::runtime_error("no PNG writer");
  // Requires a height above zero and rows of equal length, padding included. For rgba_3x2() this
  // is 24 / 2 = 12 bytes.
  const size_t row_bytes = content.rows.size() / content.height;
  std::vector<png_bytep> rows(content.height);
  for (uint32_t y = 0; y < content.height; ++y) {
    rows[y] = const_cast<png_bytep>(content.rows.data()) + row_bytes * y;  // libpng reads them only
  }
  std::vector<uint8_t> out;
  if (!write_all(writer.png(), writer.info(), content, rows.data(), &out))
    throw std::runtime_error("PNG not written");
  return out;
}

std::vector<uint8_t> png_header_claiming(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The length counts the chunk's data only: two 4-byte sizes and five single bytes.
  put_u32(out, 13);
  // The CRC covers the type and the data but not the length, so its start is remembered here.
  const size_t chunk = out.size();
  out.insert(out.end(), {'I', 'H', 'D', 'R'});
  put_u32(out, width);
  put_u32(out, height);
  // 8-bit RGBA, deflate, adaptive filters, not interlaced.
  out.insert(out.end(), {8, 6, 0, 0, 0});
  // The CRC over the chunk's type and data, as the format defines it.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = chunk; i < out.size(); ++i) {
    crc ^= out[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, which applies the
    // polynomial only for a set bit.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put_u32(out, crc ^ 0xFFFFFFFFu);
  // The start of the pixel data, which is where decoders look at the size;
  // the data itself never comes.
  put_u32(out, 1024);
  out.insert(out.end(), {'I', 'D', 'A', 'T'});
  return out;
}

// The pixel with alpha 0 still has a blue of 255, so a decoder that premultiplies or clears
// transparent pixels gives itself away.
PngContent rgba_3x2() {
  return {3,
          2,
          PNG_COLOR_TYPE_RGBA,
          8,
          {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 250, 251, 252, 253, 9, 8, 7, 6},
          {},
          {},
          false};
}

// In the palette sample the indexes 2, 0, 1 give blue, red and green. Only entries 0 and 1 have an
// alpha, so blue is opaque, red has 0 and green 128.
std::vector<KnownPng> pngs_every_decoder_reads() {
  return {
      {"3x2 RGBA with partial alpha", rgba_3x2(), rgba_3x2().rows},
      {"palette with transparency",
       {3, 1, PNG_COLOR_TYPE_PALETTE, 8, {2, 0, 1}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {0, 128}, false},
       {0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 128}},
      {"interlaced RGB",
       {3,
        3,
        PNG_COLOR_TYPE_RGB,
        8,
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
        {},
        {},
        true},
       {1,  2,   3,  255, 4,  5,   6,  255, 7,  8,   9,  255, 10, 11,  12, 255, 13, 14,
        15, 255, 16, 17,  18, 255, 19, 20,  21, 255, 22, 23,  24, 255, 25, 26,  27, 255}},
  };
}

// A failed ASSERT leaves only this function, not the test that called it.
void expect_size_limits_kept(const platform::ImageDecoder& decode) {
  // 100000 pixels in all are well under 16777216, so it is the limit per side alone that refuses
  // this one.
  auto claimed = decode(png_header_claiming(100000, 1), {4096, 16'777'216});
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error().message,
            "the image is 100000x1 pixels; at most 4096 on a side and 16777216 in all are allowed");

  const std::vector<uint8_t> six_pixels = write_png(rgba_3x2());
  struct Case {
    platform::ImageSizeLimits limits;
    const char* error;
  };
  // The limits are inclusive: 3x2 passes at exactly 3 a side and 6 in all. The other two cases
  // break one limit each, the side in the first and the total in the second.
  const Case cases[] = {
      {{3, 6}, nullptr},
      {{2, 100}, "the image is 3x2 pixels; at most 2 on a side and 100 in all are allowed"},
      {{3, 5}, "the image is 3x2 pixels; at most 3 on a side and 5 in all are allowed"},
  };
  for (const auto& c : cases) {
    auto decoded = decode(six_pixels, c.limits);
    if (!c.error) {
      EXPECT_TRUE(decoded) << decoded.error().message;
    } else {
      ASSERT_FALSE(decoded) << c.error;
      EXPECT_EQ(decoded.error().message, c.error);
    }
  }
}

}  // namespace kesta::test
