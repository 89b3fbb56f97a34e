// The zoom and quit keys of the window and the zoom steps, without a display:
// Ctrl+plus, Ctrl+minus and Ctrl+0 (main keyboard or keypad, Shift allowed,
// as the plus sign needs it on many layouts), Ctrl+scroll, and Ctrl+Q.
#pragma once

#include <optional>

namespace quenfold::shell::gtk {

enum class window_key { zoom_in, zoom_out, zoom_reset, quit };

// What a key press does: `keyval` as GDK gives it, `modifiers` the pressed
// ones among GTK's default modifier mask. nullopt for any other key.
std::optional<window_key> window_key_for(unsigned keyval, unsigned modifiers);

// The zoom level after one step in (`direction` > 0) or out from `current`,
// along a fixed ladder from 30 % to 300 %; a level between two steps goes to
// the next one in that direction.
double next_zoom_level(double current, int direction);

}  // namespace quenfold::shell::gtk
