// Where a GTK window goes: its size within its limits and, when asked, the
// middle of the primary monitor's work area, framed as the window manager
// will frame it. Functions of a GTK window; the window holds what they need
// between its first placement and its first showing.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>

#include "shell/core/backend.h"
#include "shell/core/geometry.h"
#include "shell/linux/glib_owner.h"

namespace quenfold::shell::gtk {

// What centring needs again once the frame is known.
struct centring {
  physical_rect work;
  int scale = 1;
  logical_size inner;
  size_limits limits;
};

// Gives `window` the size limits and the default size of `params`. When
// `params` asks for centring and there is a monitor, moves the window to the
// middle of the work area as if it had no frame and returns what centring it
// again with its frame needs.
std::optional<centring> place_window(GtkWindow* window, const native_window_params& params);

// Moves `window` so that, with `frame` around it, it sits in the middle of the
// work area of `c`.
void centre_window(GtkWindow* window, const centring& c, physical_size frame);

// The first showing's wait (at most a quarter of a second) for the window
// manager to tell the frame it will add around a window not yet shown, so the
// framed window is centred; a manager that never answers costs no more than
// that. Dropping the wait cancels it.
class frame_extents_wait {
 public:
  // Called once: with the frame when the manager told it, nullopt when the
  // time ran out.
  using done_callback = std::function<void(std::optional<physical_size> frame)>;

  // Realizes `window` and asks its manager for the frame; null (and `done`
  // never called) where no manager can tell it before the window is mapped.
  static std::unique_ptr<frame_extents_wait> start(GtkWidget* window, done_callback done);

  ~frame_extents_wait() = default;
  frame_extents_wait(const frame_extents_wait&) = delete;
  frame_extents_wait& operator=(const frame_extents_wait&) = delete;

 private:
  explicit frame_extents_wait(done_callback done) : m_done(std::move(done)) {}
  // The manager set the frame extents (or another property changed).
  gboolean on_property(GtkWidget* widget, GdkEventProperty* event);
  gboolean on_time_out();
  void finish(std::optional<physical_size> frame);

  done_callback m_done;
  std::optional<glib::signal_connection> m_property;
  glib::attached_source m_timer;
};

}  // namespace quenfold::shell::gtk
