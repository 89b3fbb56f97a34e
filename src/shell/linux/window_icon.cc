#include "shell/linux/window_icon.h"

namespace quenfold::shell::linux_os {

std::optional<image> product_icon_image() {
  // Decoded when the program was built, so start-up pays for a copy only.
  const embedded_rgba icon = embedded_icon_rgba();
  if (icon.width == 0 || icon.height == 0 ||
      icon.pixels.size() != std::size_t{icon.width} * icon.height * 4) {
    return std::nullopt;
  }
  image out;
  out.width = icon.width;
  out.height = icon.height;
  out.rgba.assign(icon.pixels.begin(), icon.pixels.end());
  return out;
}

}  // namespace quenfold::shell::linux_os
