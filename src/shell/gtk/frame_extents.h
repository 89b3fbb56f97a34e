// The frame an X11 window manager adds around a top-level window, asked for
// before the window is mapped so the framed window can be centred.
#pragma once

#include <gdk/gdk.h>

#include <optional>

#include "shell/core/geometry.h"

namespace quenfold::shell::gtk {

// The frame the window manager adds around `window` (left + right, top +
// bottom) from its _NET_FRAME_EXTENTS property; nullopt until it is set, and
// off X11.
std::optional<physical_size> frame_extents(GdkWindow* window);

// Asks the window manager to set _NET_FRAME_EXTENTS on the realized but not
// yet mapped `window`; false where no manager offers that (no manager at all,
// or not X11).
bool request_frame_extents(GdkWindow* window);

}  // namespace quenfold::shell::gtk
