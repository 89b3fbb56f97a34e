// The product icon for the main window: the 128 x 128 PNG of resources/icons,
// embedded at build time, decoded into the configuration's RGBA image record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/core/app_config.h"

namespace quenfold::shell::linux_os {

// Decodes PNG bytes into 8-bit RGBA rows (an image without alpha becomes
// opaque); nullopt when the bytes are not a complete image.
std::optional<image> decode_icon_image(std::string_view png);

// The embedded product icon, decoded; nullopt only if decoding fails.
std::optional<image> product_icon_image();

// The embedded PNG bytes (generated at build time).
std::string_view embedded_icon_png();

// The same icon decoded at build time into RGBA rows.
struct embedded_rgba {
  std::string_view pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
embedded_rgba embedded_icon_rgba();

}  // namespace quenfold::shell::linux_os
