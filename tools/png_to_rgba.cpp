// Build tool: decodes a PNG into a comma-separated list of its 8-bit RGBA
// bytes, row by row, for inclusion in an array initializer.

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s input.png output.inc\n", argv[0]);
    return 2;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  std::fprintf(out, "// Generated from %s (%ux%u RGBA); do not edit.\n", argv[1], image.width, image.height);
  for (size_t i = 0; i < pixels.size(); ++i) {
    std::fprintf(out, "%u,%s", pixels[i], (i % 16 == 15) ? "\n" : "");
  }
  std::fprintf(out, "\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
