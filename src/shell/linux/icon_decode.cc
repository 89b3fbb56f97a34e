#include "shell/linux/window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "shell/linux/glib_owner.h"

namespace quenfold::shell::linux_os {

namespace {

// The loader turns a PNG cut short into a partly blank image without an
// error, so a complete one must end with its closing chunk.
bool ends_with_closing_chunk(std::string_view png) {
  using namespace std::string_view_literals;
  return png.ends_with("\0\0\0\0IEND\xAE\x42\x60\x82"sv);
}

}  // namespace

std::optional<image> decode_icon_image(std::string_view png) {
  if (!ends_with_closing_chunk(png))
    return std::nullopt;
  auto loader =
      glib::gobject_ptr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader)
    return std::nullopt;
  glib::error_owner written;
  const bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                          png.size(), written.put());
  // Closing tells the loader the data is complete; a truncated image fails
  // here. It must be closed even after a failed write.
  glib::error_owner closed;
  const bool complete = gdk_pixbuf_loader_close(loader.get(), closed.put());
  if (!ok || !complete)
    return std::nullopt;
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (decoded == nullptr || gdk_pixbuf_get_bits_per_sample(decoded) != 8 ||
      gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB) {
    return std::nullopt;
  }
  auto rgba = glib::gobject_ptr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!rgba)
    return std::nullopt;
  const int width = gdk_pixbuf_get_width(rgba.get());
  const int height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  if (width <= 0 || height <= 0 || gdk_pixbuf_get_n_channels(rgba.get()) != 4)
    return std::nullopt;
  image out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  const std::size_t row = std::size_t{out.width} * 4;
  out.rgba.resize(row * out.height);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  for (std::size_t y = 0; y < out.height; ++y)
    std::memcpy(out.rgba.data() + y * row, pixels + y * static_cast<std::size_t>(stride), row);
  return out;
}

}  // namespace quenfold::shell::linux_os
