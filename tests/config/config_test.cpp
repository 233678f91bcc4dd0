#include <gtest/gtest.h>

#include "config/shell_config.h"
#include "pages/builtin_pages.h"

namespace kesta::config {
namespace {

TEST(ShellConfig, ContentSecurityPolicyIsWrittenDirectiveByDirective) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; "
            "script-src 'self' 'unsafe-inline'; "
            "style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' kesta-ipc: kesta: ws: wss:; "
            "img-src 'self' data: kesta-file: kesta:; "
            "font-src 'self' data:");
}

TEST(ShellConfig, IdentityAndTheOneMainWindow) {
  auto config = make_shell_config();
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->identity.display_name, "Kesta");
  EXPECT_EQ(config->identity.program_name, "kesta");
  EXPECT_EQ(config->identity.version.major, 0);
  EXPECT_EQ(config->identity.version.minor, 11);
  EXPECT_EQ(config->identity.version.patch, 1);
  // Two dot-separated labels.
  const auto& id = config->identity.identifier;
  ASSERT_EQ(std::count(id.begin(), id.end(), '.'), 1);
  EXPECT_NE(id.front(), '.');
  EXPECT_NE(id.back(), '.');

  ASSERT_EQ(config->windows.size(), 1u);
  const auto& w = config->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Kesta");
  EXPECT_EQ(w.initial_url, pages::LOADING_PAGE_URL);
  EXPECT_DOUBLE_EQ(w.width, 1680.0);
  EXPECT_DOUBLE_EQ(w.height, 1050.0);
  EXPECT_DOUBLE_EQ(w.min_width, 960.0);
  EXPECT_DOUBLE_EQ(w.min_height, 640.0);
  EXPECT_TRUE(w.centered);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.create_at_start);
  // The loading page's background as the harness's oklch_to_srgb computes it.
  EXPECT_EQ(w.background, (Rgb8{9, 7, 5}));

  EXPECT_TRUE(config->web.script_interface);
  EXPECT_TRUE(config->web.embedded_content.empty());
  EXPECT_EQ(config->web.content_security_policy, content_security_policy());
  EXPECT_EQ(config->web.crash_page_url, pages::CRASH_PAGE_URL);
  EXPECT_EQ(config->web.builtin_pages, (std::vector<std::string>{std::string(pages::LOADING_PAGE_URL),
                                                                 std::string(pages::CRASH_PAGE_URL)}));
  EXPECT_EQ(config->front_end_address, "http://localhost:4000/");
  EXPECT_EQ(config->packaging.icon_files,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(config->packaging.packaged_executables, std::vector<std::string>{"../backend_release/desktop"});
}

TEST(ShellConfig, DefaultIconIsTheDecoded32x32Png) {
  auto config = make_shell_config();
  ASSERT_TRUE(config);
  ASSERT_TRUE(config->default_window_icon);
  const auto& icon = *config->default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto pixel = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  // The corner lies outside the rounded square: fully transparent.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  // The middle dot is the bright one; the background around it is dark.
  EXPECT_GT(pixel(16, 16)[0], 200);
  EXPECT_EQ(pixel(16, 16)[3], 255);
  EXPECT_LT(pixel(16, 6)[0], 40);
  EXPECT_EQ(pixel(16, 6)[3], 255);
}

// Each colour of the built-in pages' palette, and the ends of the gamut, as
// the end-to-end harness's oklch_to_srgb (a browser's conversion) gives them.
TEST(Colour, OklchBecomesTheSrgbABrowserPaints) {
  const struct {
    pages::OklchColour oklch;
    Rgb8 srgb;
  } cases[] = {
      {{0.13, 0.008, 70}, {9, 7, 5}},       {{0.96, 0.012, 70}, {247, 241, 233}},
      {{0.97, 0.012, 70}, {251, 244, 237}}, {{0.72, 0.010, 70}, {169, 164, 158}},
      {{0.56, 0.009, 70}, {120, 116, 111}}, {{0.19, 0.009, 70}, {22, 19, 15}},
      {{0.0, 0.0, 0.0}, {0, 0, 0}},         {{1.0, 0.0, 0.0}, {255, 255, 255}},
      {{0.7, 0.4, 30}, {255, 0, 0}},  // out of gamut: clamped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oklch_to_srgb8(c.oklch), c.srgb)
        << c.oklch.lightness << " " << c.oklch.chroma << " " << c.oklch.hue_degrees;
  }
}

}  // namespace
}  // namespace kesta::config
