#include "platform/gtk/pixbuf_decoder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"

namespace kesta::platform::gtk {

namespace {

// The loader is fed in pieces, so that a refusal in "size-prepared" stops
// the feeding even with a loader that decodes on after it.
constexpr size_t WRITE_CHUNK = 64 * 1024;

// What the loader's signals tell while it reads: whether the announced size
// is refused, and which rows have been decoded. Some loaders (PNG's among
// them) close without an error on data that ends early and leave the rows
// they never got blank, so the rows are counted here.
struct LoadWatch {
  ImageSizeLimits limits;
  std::optional<Error> refusal;
  std::vector<bool> rows_done;
  size_t rows_left = 0;
};

void size_prepared_cb(GdkPixbufLoader* loader, gint width, gint height, gpointer data) noexcept {
  auto* watch = static_cast<LoadWatch*>(data);
  try {
    if (width > 0 && height > 0 &&
        watch->limits.allow(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
      watch->rows_done.assign(static_cast<size_t>(height), false);
      watch->rows_left = static_cast<size_t>(height);
      return;
    }
    watch->refusal = width > 0 && height > 0 ? image_over_limits(width, height, watch->limits)
                                             : Error{"the image announces no size"};
  } catch (...) {
    // Out of memory: an empty message still refuses.
    watch->refusal.emplace();
  }
  // A size of 0x0 tells the format's loader that it will be closed soon and
  // should allocate nothing more.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

void area_updated_cb(GdkPixbufLoader* /*loader*/, gint /*x*/, gint y, gint /*width*/, gint height,
                     gpointer data) noexcept {
  auto* watch = static_cast<LoadWatch*>(data);
  const auto first = static_cast<size_t>(std::max(y, 0));
  const auto end = std::min(watch->rows_done.size(), static_cast<size_t>(std::max(y + height, 0)));
  for (size_t row = first; row < end; ++row) {
    if (!watch->rows_done[row]) {
      watch->rows_done[row] = true;
      --watch->rows_left;
    }
  }
}

Error glib_error(const char* what, GErrorPtr& error) {
  return Error{std::string(what) + ": " + (error ? error.message() : "no reason given")};
}

// Copies the pixbuf's rows, which may be padded to its rowstride, into tight
// RGBA rows, adding an opaque alpha to RGB ones. gdk-pixbuf keeps colour
// channels not premultiplied, as DecodedImage wants them.
Result<DecodedImage> to_rgba(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels != (alpha ? 4 : 3) || width <= 0 ||
      height <= 0) {
    return Error{"the decoded image is not 8-bit RGB"};
  }
  const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);

  DecodedImage image;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.rgba.resize(size_t{image.width} * image.height * 4);
  uint8_t* out = image.rgba.data();
  for (size_t y = 0; y < image.height; ++y) {
    const guint8* row = pixels + y * stride;
    if (alpha) {
      out = std::copy_n(row, size_t{image.width} * 4, out);
      continue;
    }
    for (size_t x = 0; x < image.width; ++x) {
      out = std::copy_n(row + x * 3, 3, out);
      *out++ = 0xFF;
    }
  }
  return image;
}

}  // namespace

Result<DecodedImage> decode_with_pixbuf(std::span<const uint8_t> encoded, const ImageSizeLimits& limits) {
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  LoadWatch watch{limits, std::nullopt, {}, 0};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(size_prepared_cb), &watch);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(area_updated_cb), &watch);

  GErrorPtr write_error;
  bool written = true;
  for (size_t offset = 0; offset < encoded.size() && written && !watch.refusal; offset += WRITE_CHUNK) {
    const size_t length = std::min(WRITE_CHUNK, encoded.size() - offset);
    written = gdk_pixbuf_loader_write(loader.get(), encoded.data() + offset, length, write_error.out());
  }
  // A loader is always closed, even after a failed write, or it complains
  // when it is finalized. Its error then says nothing new.
  GErrorPtr close_error;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? close_error.out() : nullptr);
  // The callback's data lives on this stack: no late emission may reach it.
  g_signal_handlers_disconnect_by_data(loader.get(), &watch);

  if (watch.refusal) return std::move(*watch.refusal);
  if (!written) return glib_error("the image could not be decoded", write_error);
  if (!closed) return glib_error("the image could not be decoded", close_error);
  // Transfer none: the loader owns the pixbuf, and outlives its use here.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return Error{"the image could not be decoded: no image in the data"};
  if (watch.rows_done.empty() || watch.rows_left > 0) {
    return Error{"the image could not be decoded: the data ends before the last row"};
  }
  // A loader that announced no size, or another one than it made, is
  // caught here, before the copy.
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (width > 0 && height > 0 && !limits.allow(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
    return image_over_limits(static_cast<uint64_t>(width), static_cast<uint64_t>(height), limits);
  }
  return to_rgba(pixbuf);
}

}  // namespace kesta::platform::gtk
