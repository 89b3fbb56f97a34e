// Window icons: the program's icon read from its own executable, and an
// RGBA image turned into an icon handle for a window.
#pragma once

#include <windows.h>

#include <optional>

#include "shell/core/app_config.h"
#include "shell/win32/owned.h"

namespace quenfold::shell::win32 {

inline constexpr WORD kAppIconResource = 32512;

// Icon resource `id` of `module` (the running executable when null) at the
// system's large-icon size, as RGBA; nullopt when it is missing or cannot be
// read. An icon without alpha takes its transparency from the mask.
std::optional<image> load_icon_image(HMODULE module = nullptr, WORD id = kAppIconResource);
// The pixels of `icon` as RGBA; nullopt for a monochrome icon (no colour
// bitmap) or one that cannot be read. Where every alpha byte is 0, a pixel
// is opaque where the mask bit is 0 and transparent where it is 1.
std::optional<image> icon_image(HICON icon);

// A 32-bit icon made from `rgba`; empty on failure.
unique_icon make_icon(const image& rgba);

}  // namespace quenfold::shell::win32
