// The Linux window icon: the embedded product PNG decoded into the
// configuration's RGBA record.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "shell/linux/window_icon.h"

namespace quenfold::shell::linux_os {
namespace {

std::uint32_t pixel(const image& im, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = im.rgba.data() + (std::size_t{y} * im.width + x) * 4;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

TEST(WindowIcon, ProductIconIsTheEmbeddedPngAsRgbaRows) {
  const auto icon = product_icon_image();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 128u);
  EXPECT_EQ(icon->height, 128u);
  ASSERT_EQ(icon->rgba.size(), std::size_t{128} * 128 * 4);
  // Colours of resources/icons/128x128.png: a transparent corner and the
  // opaque blue of the mark's centre.
  EXPECT_EQ(pixel(*icon, 0, 0), 0x00000000u);
  EXPECT_EQ(pixel(*icon, 64, 64), 0x2D55D7FFu);
  // Decoded at build time: the same rows the PNG decodes to now.
  const auto decoded = decode_icon_image(embedded_icon_png());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(icon->rgba, decoded->rgba);
}

TEST(WindowIcon, BytesThatAreNoCompleteImageGiveNone) {
  const std::string_view png = embedded_icon_png();
  ASSERT_GT(png.size(), 64u);
  // A PNG cut short, one whose body is damaged but whose end is intact, and
  // bytes of no image at all.
  std::string damaged(png);
  damaged[damaged.size() / 2] ^= 0x55;
  for (const std::string_view bytes : {std::string_view{}, png.substr(0, png.size() / 2),
                                       std::string_view(damaged), std::string_view("not an image")})
    EXPECT_FALSE(decode_icon_image(bytes).has_value()) << bytes.size();
}

TEST(WindowIcon, ImageWithoutAlphaBecomesOpaque) {
  GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  ASSERT_NE(rgb, nullptr);
  gdk_pixbuf_fill(rgb, 0x11223300);
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean saved = gdk_pixbuf_save_to_buffer(rgb, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(rgb);
  ASSERT_TRUE(saved);
  const auto decoded = decode_icon_image({buffer, size});
  g_free(buffer);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x)
      EXPECT_EQ(pixel(*decoded, x, y), 0x112233FFu) << x << "," << y;
}

}  // namespace
}  // namespace quenfold::shell::linux_os
