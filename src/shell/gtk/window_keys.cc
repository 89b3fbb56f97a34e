/*
 * Maps Ctrl key presses to window actions and picks the neighbouring zoom step from an ascending
 * table, keeping no state between calls.
 */
#include "shell/gtk/window_keys.h"

#include <gdk/gdk.h>

#include <array>

namespace quenfold::shell::gtk {
namespace {

constexpr std::array kZoomSteps = {0.3, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0,
                                   1.1, 1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
// Levels closer than this are the same step (the engine keeps a double).
constexpr double kSameStep = 0.001;

}  // namespace

std::optional<window_key> window_key_for(unsigned keyval, unsigned modifiers) {
  const unsigned control = GDK_CONTROL_MASK;
  const unsigned shift = GDK_SHIFT_MASK;
  // With Shift taken out, Control must be the only modifier left, so Ctrl+Alt+plus gives nullopt.
  if ((modifiers & ~shift) != control)
    return std::nullopt;
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return window_key::zoom_in;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return window_key::zoom_out;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    // With Num Lock on, Shift turns keypad 0 into KP_Insert.
    case GDK_KEY_KP_Insert:
      return window_key::zoom_reset;
    case GDK_KEY_q:
      // Ctrl+Shift+Q is not Ctrl+Q.
      if (modifiers == control)
        return window_key::quit;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

double next_zoom_level(double current, int direction) {
  if (direction > 0) {
    for (const double step : kZoomSteps) {
      // The margin keeps a level stored as 1.0999999 from stepping to 1.1 again; it goes on to
      // 1.25. From 3.0 no step qualifies and 3.0 is returned.
      if (step > current + kSameStep)
        return step;
    }
    return kZoomSteps.back();
  }
  for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
    if (*it < current - kSameStep)
      return *it;
  }
  return kZoomSteps.front();
}

}  // namespace quenfold::shell::gtk
