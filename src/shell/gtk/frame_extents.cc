/*
 * Exchanges frame sizes with an X11 window manager through a window property.
 * request_frame_extents sends the manager a message; the answer arrives later as the property that
 * frame_extents reads, so a caller has to wait between the two. Both turn away null and non-X11
 * windows before any X call, and trap X errors, which GDK would otherwise treat as fatal.
 */
#include "shell/gtk/frame_extents.h"

// X11 only for the window manager's frame extents.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstring>

#include "shell/base/owner.h"

namespace quenfold::shell::gtk {
namespace {

// Frame extents beyond this are not believed (a broken property).
constexpr long kMaxFrameEdge = 1024;

// Memory Xlib hands out for XFree.
void x_free(unsigned char* data) noexcept {
  XFree(data);
}
using unique_x_data = unique_handle<unsigned char*, &x_free>;

}  // namespace

std::optional<physical_size> frame_extents(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window))
    return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(window);
  const Atom name = gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS");
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unique_x_data data;
  gdk_x11_display_error_trap_push(display);
  const int status =
      XGetWindowProperty(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), name, 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &after, data.put());
  gdk_x11_display_error_trap_pop_ignored(display);
  // A property that is not set still returns Success, with type None, so the type check catches
  // that case.
  if (status != Success || type != XA_CARDINAL || format != 32 || count != 4 || !data)
    return std::nullopt;
  // Format 32 arrives as longs: left, right, top, bottom.
  long edge[4];
  std::memcpy(edge, data.get(), sizeof edge);
  for (const long e : edge) {
    // The bound also keeps each sum at 2048 or less, so the casts to int lose nothing.
    if (e < 0 || e > kMaxFrameEdge)
      return std::nullopt;
  }
  // Edges 4, 4, 30, 4 give 8 wide and 34 high.
  return physical_size{static_cast<int>(edge[0] + edge[1]), static_cast<int>(edge[2] + edge[3])};
}

bool request_frame_extents(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window))
    return false;
  GdkScreen* screen = gdk_window_get_screen(window);
  if (!gdk_x11_screen_supports_net_wm_hint(
          screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
    return false;
  GdkDisplay* display = gdk_window_get_display(window);
  Display* x = GDK_WINDOW_XDISPLAY(window);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(window);
  event.xclient.message_type =
      gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
  event.xclient.format = 32;
  gdk_x11_display_error_trap_push(display);
  // The event goes to the root window, where the manager listens; xclient.window names the window
  // meant.
  XSendEvent(x, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x);
  // This pop waits for the server, so a failed send shows here; true does not mean the property is
  // set yet.
  return gdk_x11_display_error_trap_pop(display) == 0;
}

}  // namespace quenfold::shell::gtk
