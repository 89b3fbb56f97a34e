#include "shell/gtk/window_placement.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/gtk/frame_extents.h"
#include "shell/linux/glib_callback.h"

namespace quenfold::shell::gtk {
namespace {

// How long the first showing waits for the window manager to tell the frame
// it will add; a manager that never answers costs no more than this.
constexpr guint kFrameExtentsWaitMillis = 250;

}  // namespace

std::optional<centring> place_window(GtkWindow* window, const native_window_params& params) {
  GdkGeometry hints{};
  int mask = 0;
  if (params.limits.min) {
    hints.min_width = static_cast<int>(std::ceil(params.limits.min->width));
    hints.min_height = static_cast<int>(std::ceil(params.limits.min->height));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (params.limits.max) {
    hints.max_width = static_cast<int>(std::floor(params.limits.max->width));
    hints.max_height = static_cast<int>(std::floor(params.limits.max->height));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0)
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));

  // GTK sizes and positions in logical pixels; the shared arithmetic works in
  // physical ones, so the work area goes in scaled and the position comes
  // back converted.
  const logical_size inner = clamp_size(params.inner, params.limits);
  gtk_window_set_default_size(window, static_cast<int>(std::lround(inner.width)),
                              static_cast<int>(std::lround(inner.height)));
  if (!params.center)
    return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr)
    return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const physical_rect work{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
  const centring c{work, scale, params.inner, params.limits};
  // The frame is zero until the window manager tells it (frame_extents_wait).
  centre_window(window, c, {0, 0});
  return c;
}

void centre_window(GtkWindow* window, const centring& c, physical_size frame) {
  const placement p = center_in_work_area(c.work, c.scale, c.inner, c.limits, frame);
  // With the default north-west gravity the position is the frame's corner.
  gtk_window_move(window, static_cast<int>(std::lround(p.logical_x)),
                  static_cast<int>(std::lround(p.logical_y)));
}

std::unique_ptr<frame_extents_wait> frame_extents_wait::start(GtkWidget* window,
                                                              done_callback done) {
  std::unique_ptr<frame_extents_wait> wait(new frame_extents_wait(std::move(done)));
  gtk_widget_add_events(window, GDK_PROPERTY_CHANGE_MASK);
  gtk_widget_realize(window);
  const gulong id =
      g_signal_connect(window, "property-notify-event",
                       G_CALLBACK(glib::thunk<&frame_extents_wait::on_property>), wait.get());
  wait->m_property.emplace(window, id);
  if (!request_frame_extents(gtk_widget_get_window(window)))
    return nullptr;
  wait->m_timer.reset(glib::attach_timeout(
      kFrameExtentsWaitMillis, glib::thunk<&frame_extents_wait::on_time_out>, wait.get()));
  return wait;
}

gboolean frame_extents_wait::on_property(GtkWidget* widget, GdkEventProperty* event) {
  if (event->atom != gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
    return FALSE;
  if (auto frame = frame_extents(gtk_widget_get_window(widget)))
    finish(*frame);
  return FALSE;
}

gboolean frame_extents_wait::on_time_out() {
  finish(std::nullopt);
  return G_SOURCE_REMOVE;
}

void frame_extents_wait::finish(std::optional<physical_size> frame) {
  m_property.reset();
  m_timer.reset();
  // The last use of this object: the callback may drop it.
  const done_callback done = std::move(m_done);
  if (done)
    done(frame);
}

}  // namespace quenfold::shell::gtk
