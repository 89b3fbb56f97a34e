#include "shell/gtk/gtk_backend.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
// X11 only for the window manager's frame extents (see request_frame_extents).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/engine_text.h"
#include "shell/gtk/glib_owner.h"

namespace quenfold::shell::gtk {
namespace {

// A bridge call carries one JSON message; anything larger is refused.
constexpr gsize kMaxBridgeBody = 64 * 1024 * 1024;
// A web process that dies this often within the window below is not
// restarted again, so a page that crashes the engine cannot loop forever.
constexpr int kMaxRestarts = 3;
constexpr gint64 kRestartWindowMicros = 30 * G_USEC_PER_SEC;

// Shown in place of a page whose web process keeps dying.
std::string crash_page(const std::string& address) {
  std::string escaped;
  for (const char c : address) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return "<!doctype html><meta charset=\"utf-8\"><title>Quenfold</title>"
         "<p>This page stopped working.</p><p><a href=\"" +
         escaped + "\">Try again</a></p>";
}

// True when no GPU render node can be opened (or software GL is forced), so
// any GL would be a software rasteriser.
bool software_gl_only() {
  const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced != nullptr && *forced != '\0' && std::string_view(forced) != "0")
    return true;
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr)
    return true;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      const std::string path = std::string("/dev/dri/") + name;
      if (g_access(path.c_str(), R_OK | W_OK) == 0) {
        found = true;
        break;
      }
    }
  }
  g_dir_close(dir);
  return !found;
}
// How long the first showing waits for the window manager to tell the frame
// it will add; a manager that never answers costs no more than this.
constexpr guint kFrameExtentsWaitMillis = 250;
// Frame extents beyond this are not believed (a broken property).
constexpr long kMaxFrameEdge = 1024;

// Runs `f` and swallows any exception: nothing may unwind through a GLib
// callback.
template <class F>
void guarded(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

std::string scheme_origin(std::string_view scheme) {
  return std::string(scheme) + "://localhost";
}

GError* make_error(const char* message) {
  return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
}

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GError* e = make_error(message);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

// Answers a scheme request with a status, headers and body.
void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 std::string_view body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  auto stream = gobject_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = gobject_ptr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup);  // takes `soup`
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

struct x_free {
  void operator()(unsigned char* data) const noexcept { XFree(data); }
};

// The frame the window manager adds around `window` (left + right, top +
// bottom) from its _NET_FRAME_EXTENTS property; nullopt until it is set.
std::optional<physical_size> frame_extents(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window))
    return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(window);
  const Atom name = gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS");
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status =
      XGetWindowProperty(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), name, 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &after, &raw);
  gdk_x11_display_error_trap_pop_ignored(display);
  const std::unique_ptr<unsigned char, x_free> data(raw);
  if (status != Success || type != XA_CARDINAL || format != 32 || count != 4 || !data)
    return std::nullopt;
  // Format 32 arrives as longs: left, right, top, bottom.
  long edge[4];
  std::memcpy(edge, data.get(), sizeof edge);
  for (const long e : edge) {
    if (e < 0 || e > kMaxFrameEdge)
      return std::nullopt;
  }
  return physical_size{static_cast<int>(edge[0] + edge[1]), static_cast<int>(edge[2] + edge[3])};
}

// Asks the window manager to set _NET_FRAME_EXTENTS on the realized but not
// yet mapped `window`; false where no manager offers that (no manager at all,
// or not X11).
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
  XSendEvent(x, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x);
  return gdk_x11_display_error_trap_pop(display) == 0;
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  auto stream = gobject_ptr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  std::string body;
  if (!stream)
    return body;
  char chunk[16 * 1024];
  while (true) {
    error_owner e;
    const gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, e.out());
    if (n < 0)
      return std::nullopt;
    if (n == 0)
      return body;
    if (body.size() + static_cast<gsize>(n) > kMaxBridgeBody)
      return std::nullopt;
    body.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

class window_impl;

// Looks a scheme request's web view up in the live backend. Owned by the web
// context (freed when the context goes); the backend clears `owner` when it
// goes first.
struct scheme_router {
  gtk_backend::impl* owner = nullptr;
};

class gtk_backend::impl {
 public:
  explicit impl(backend_options opts) : options(std::move(opts)) {
    if (!options.activation)
      options.activation = std::make_shared<activation_slot>();
  }
  ~impl() {
    if (router != nullptr)
      router->owner = nullptr;
    if (loop != nullptr)
      g_main_loop_unref(loop);
  }
  impl(const impl&) = delete;
  impl& operator=(const impl&) = delete;

  result<void> ensure_context();
  window_impl* find(WebKitWebView* view) const;
  void handle_local(WebKitURISchemeRequest* request);
  void handle_bridge(WebKitURISchemeRequest* request);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  backend_options options;
  std::string identifier;
  std::thread::id main_thread;
  GMainLoop* loop = nullptr;
  std::optional<int> quit_status;
  gobject_ptr<WebKitWebsiteDataManager> data_manager;
  gobject_ptr<WebKitWebContext> context;
  scheme_router* router = nullptr;
  std::vector<window_impl*> windows;
};

// One top-level GTK window with its web view.
class window_impl final : public native_window {
 public:
  window_impl(gtk_backend::impl& owner, window_sink& sink) : m_owner(owner), m_sink(sink) {
    m_owner.windows.push_back(this);
  }
  ~window_impl() override {
    // Our handlers go first, so tearing the window down here does not report
    // a destruction the owner asked for itself.
    m_connections.clear();
    if (m_reveal_timer != 0)
      g_source_remove(m_reveal_timer);
    if (m_window && !m_destroyed)
      gtk_widget_destroy(m_window.get());
    std::erase(m_owner.windows, this);
  }
  window_impl(const window_impl&) = delete;
  window_impl& operator=(const window_impl&) = delete;

  result<void> build(const native_window_params& params);

  WebKitWebView* view() const { return WEBKIT_WEB_VIEW(m_view.get()); }
  window_sink& sink() { return m_sink; }
  bool destroyed() const { return m_destroyed; }

  result<void> navigate(std::string_view url) override {
    if (m_destroyed)
      return fail("window destroyed");
    // A load that has not reached the server yet is cancelled by the next
    // one, and a sign-in code in it would be lost: queue behind it until it
    // commits or fails.
    m_pending.emplace_back(url);
    if (!m_provisional)
      load_next();
    return {};
  }
  void load(const std::string& address) {
    m_provisional = true;
    webkit_web_view_load_uri(view(), address.c_str());
  }
  void load_next() {
    if (m_pending.empty())
      return;
    const std::string address = std::move(m_pending.front());
    m_pending.pop_front();
    load(address);
  }
  result<void> unminimize() override {
    if (m_destroyed)
      return fail("window destroyed");
    gtk_window_deiconify(gtk_window());
    return {};
  }
  result<void> show() override {
    if (m_destroyed)
      return fail("window destroyed");
    if (!m_revealed)
      reveal();
    else
      gtk_widget_show(m_window.get());
    return {};
  }
  result<void> set_focus() override {
    if (m_destroyed)
      return fail("window destroyed");
    // The token of the request being handled lets the window system grant
    // the raise; without one the current event time is the best there is.
    guint32 time = gtk_get_current_event_time();
    const std::string token = m_owner.options.activation->get();
    if (!token.empty()) {
      gtk_window_set_startup_id(gtk_window(), token.c_str());
      if (auto stamp = timestamp_in_startup_id(token))
        time = *stamp;
    }
    gtk_window_present_with_time(gtk_window(), time);
    return {};
  }
  result<void> close() override {
    if (m_destroyed)
      return fail("window destroyed");
    gtk_widget_destroy(m_window.get());
    return {};
  }

 private:
  GtkWindow* gtk_window() const { return GTK_WINDOW(m_window.get()); }
  void place(const native_window_params& params);
  void centre(physical_size frame);
  void reveal();
  template <class Instance, class Handler>
  void connect(Instance* instance, const char* signal, Handler handler) {
    const gulong id = g_signal_connect(instance, signal, G_CALLBACK(handler), this);
    m_connections.emplace_back(instance, id);
  }

  static void on_destroy(GtkWidget* /*widget*/, gpointer self) {
    guarded([&] {
      auto* w = static_cast<window_impl*>(self);
      if (w->m_destroyed)
        return;
      w->m_destroyed = true;
      w->m_sink.on_destroyed();
    });
  }
  // The window manager answered the frame-extents request (or changed the
  // frame later, which moves nothing once the window is shown).
  static gboolean on_property(GtkWidget* widget, GdkEventProperty* event, gpointer self) {
    guarded([&] {
      auto* w = static_cast<window_impl*>(self);
      if (w->m_revealed || event->atom != gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
        return;
      if (auto frame = frame_extents(gtk_widget_get_window(widget))) {
        w->centre(*frame);
        w->reveal();
      }
    });
    return FALSE;
  }
  static gboolean on_reveal_timer(gpointer self) {
    guarded([&] {
      auto* w = static_cast<window_impl*>(self);
      w->m_reveal_timer = 0;
      w->reveal();
    });
    return G_SOURCE_REMOVE;
  }
  static void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer self) {
    guarded([&] {
      auto* w = static_cast<window_impl*>(self);
      if (event == WEBKIT_LOAD_COMMITTED && w->m_provisional) {
        w->m_provisional = false;
        w->load_next();
      }
    });
  }
  static gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent event, gchar* /*uri*/,
                                 GError* /*error*/, gpointer self) {
    guarded([&] {
      auto* w = static_cast<window_impl*>(self);
      if (event != WEBKIT_LOAD_COMMITTED && w->m_provisional) {
        w->m_provisional = false;
        w->load_next();
      }
    });
    return FALSE;  // the engine's own error page
  }
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self) {
    guarded([&] {
      auto* w = static_cast<window_impl*>(self);
      if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w->m_destroyed)
        return;
      // Reload so the window does not stay blank. A page that keeps killing
      // the engine gets a plain error page instead of a reload loop; the
      // user can reload it from there.
      const gint64 now = g_get_monotonic_time();
      std::erase_if(w->m_restarts, [now](gint64 t) { return now - t > kRestartWindowMicros; });
      const char* uri = webkit_web_view_get_uri(view);
      const std::string current = uri != nullptr ? uri : "";
      if (static_cast<int>(w->m_restarts.size()) >= kMaxRestarts) {
        webkit_web_view_load_alternate_html(view, crash_page(current).c_str(), current.c_str(),
                                            nullptr);
        return;
      }
      w->m_restarts.push_back(now);
      webkit_web_view_reload(view);
    });
  }

  gtk_backend::impl& m_owner;
  window_sink& m_sink;
  gobject_ptr<GtkWidget> m_window;
  gobject_ptr<GtkWidget> m_view;
  std::deque<signal_connection> m_connections;
  std::deque<gint64> m_restarts;
  std::deque<std::string> m_pending;  // navigations waiting for the load before them
  bool m_provisional = false;         // a load has started but not reached the server
  // What centring needs again once the frame is known.
  struct centring {
    physical_rect work;
    int scale = 1;
    logical_size inner;
    size_limits limits;
  };
  std::optional<centring> m_centring;
  guint m_reveal_timer = 0;
  bool m_revealed = false;
  bool m_destroyed = false;
};

result<void> window_impl::build(const native_window_params& params) {
  m_window = gobject_ptr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Set once; nothing connects the page title to it.
  gtk_window_set_title(gtk_window(), params.title.c_str());

  auto scripts = gobject_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const std::string& source : params.top_level_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts.get(), script);
    webkit_user_script_unref(script);
  }
  auto settings = gobject_ptr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  // Compositing through a software GL costs about a third of the memory and
  // delays the first paint; with a GPU the engine's own choice stands.
  if (software_gl_only())
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto policies = gobject_ptr<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", m_owner.context.get(), "user-content-manager",
      scripts.get(), "settings", settings.get(), "website-policies", policies.get(), nullptr));
  gtk_container_add(GTK_CONTAINER(m_window.get()), view);
  m_view = gobject_ptr<GtkWidget>::retain(view);

  if (params.icon != nullptr && params.icon->width > 0 && params.icon->height > 0 &&
      params.icon->rgba.size() == std::size_t{params.icon->width} * params.icon->height * 4) {
    GBytes* pixels = g_bytes_new(params.icon->rgba.data(), params.icon->rgba.size());
    auto pixbuf = gobject_ptr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(params.icon->width),
        static_cast<int>(params.icon->height), static_cast<int>(params.icon->width * 4)));
    g_bytes_unref(pixels);
    gtk_window_set_icon(gtk_window(), pixbuf.get());
  }

  place(params);
  connect(m_window.get(), "destroy", &window_impl::on_destroy);
  connect(view, "web-process-terminated", &window_impl::on_web_process_terminated);
  connect(view, "load-changed", &window_impl::on_load_changed);
  connect(view, "load-failed", &window_impl::on_load_failed);

  // Under a window manager that can tell its frame before the window is
  // mapped, the first showing waits (briefly) for that answer so the framed
  // window is centred; otherwise the frame counts as zero.
  bool waiting = false;
  if (m_centring) {
    gtk_widget_add_events(m_window.get(), GDK_PROPERTY_CHANGE_MASK);
    gtk_widget_realize(m_window.get());
    connect(m_window.get(), "property-notify-event", &window_impl::on_property);
    waiting = request_frame_extents(gtk_widget_get_window(m_window.get()));
  }
  if (waiting)
    m_reveal_timer = g_timeout_add(kFrameExtentsWaitMillis, &window_impl::on_reveal_timer, this);
  else
    reveal();
  load(params.url);
  return {};
}

void window_impl::reveal() {
  if (m_revealed || m_destroyed)
    return;
  m_revealed = true;
  if (m_reveal_timer != 0) {
    g_source_remove(m_reveal_timer);
    m_reveal_timer = 0;
  }
  gtk_widget_show_all(m_window.get());
  gtk_window_present(gtk_window());
}

void window_impl::centre(physical_size frame) {
  if (!m_centring)
    return;
  const centring& c = *m_centring;
  const placement p = center_in_work_area(c.work, c.scale, c.inner, c.limits, frame);
  // With the default north-west gravity the position is the frame's corner.
  gtk_window_move(gtk_window(), static_cast<int>(std::lround(p.logical_x)),
                  static_cast<int>(std::lround(p.logical_y)));
}

void window_impl::place(const native_window_params& params) {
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
    gtk_window_set_geometry_hints(gtk_window(), nullptr, &hints, static_cast<GdkWindowHints>(mask));

  // GTK sizes and positions in logical pixels; the shared arithmetic works in
  // physical ones, so the work area goes in scaled and the position comes
  // back converted.
  const logical_size inner = clamp_size(params.inner, params.limits);
  gtk_window_set_default_size(gtk_window(), static_cast<int>(std::lround(inner.width)),
                              static_cast<int>(std::lround(inner.height)));
  if (!params.center)
    return;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr)
    return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const physical_rect work{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
  m_centring = centring{work, scale, params.inner, params.limits};
  // The frame is zero until the window manager tells it (see build).
  centre({0, 0});
}

// --- scheme requests --------------------------------------------------------

namespace {

// The answer of one bridge call. Finishing the request is the engine's way
// of settling the page's fetch; a call the core drops unanswered settles as a
// network error when the last copy of the reply goes.
class pending_reply {
 public:
  pending_reply(gobject_ptr<WebKitURISchemeRequest> request, std::string origin,
                std::thread::id main_thread)
      : m_request(std::move(request)), m_origin(std::move(origin)), m_main(main_thread) {}
  pending_reply(const pending_reply&) = delete;
  pending_reply& operator=(const pending_reply&) = delete;
  ~pending_reply() {
    if (m_answered || !m_request)
      return;
    if (std::this_thread::get_id() == m_main) {
      finish_with_error(m_request.get(), "no answer");
      return;
    }
    // Only the main thread may touch the engine.
    auto* request = new gobject_ptr<WebKitURISchemeRequest>(std::move(m_request));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          guarded([&] {
            finish_with_error(static_cast<gobject_ptr<WebKitURISchemeRequest>*>(data)->get(),
                              "no answer");
          });
          return G_SOURCE_REMOVE;
        },
        request,
        [](gpointer data) { delete static_cast<gobject_ptr<WebKitURISchemeRequest>*>(data); });
  }

  // Main thread (the core posts replies there).
  void answer(bool ok, const std::string& payload) {
    if (m_answered)
      return;
    m_answered = true;
    finish_with(
        m_request.get(), ok ? 200 : 400, ok ? "application/json" : "text/plain; charset=utf-8",
        {{"Access-Control-Allow-Origin", m_origin}, {"Cache-Control", "no-store"}}, payload);
  }

 private:
  gobject_ptr<WebKitURISchemeRequest> m_request;
  std::string m_origin;
  std::thread::id m_main;
  bool m_answered = false;
};

}  // namespace

window_impl* gtk_backend::impl::find(WebKitWebView* view) const {
  for (window_impl* w : windows) {
    if (w->view() == view && !w->destroyed())
      return w;
  }
  return nullptr;
}

void gtk_backend::impl::handle_local(WebKitURISchemeRequest* request) {
  window_impl* w = find(webkit_uri_scheme_request_get_web_view(request));
  if (w == nullptr) {
    finish_with_error(request, "no window");
    return;
  }
  const std::string_view path = path_after_authority(webkit_uri_scheme_request_get_uri(request));
  const http_response r = w->sink().on_local_request(path);
  const std::string* type = r.header("Content-Type");
  finish_with(request, r.status, type != nullptr ? *type : "application/octet-stream", r.headers,
              r.body);
}

void gtk_backend::impl::handle_bridge(WebKitURISchemeRequest* request) {
  window_impl* w = find(webkit_uri_scheme_request_get_web_view(request));
  if (w == nullptr) {
    finish_with_error(request, "no window");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST") {
    finish_with_error(request, "bridge calls are POST requests");
    return;
  }
  // The engine sets Origin on a cross-scheme fetch from page script; a page
  // cannot choose it.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin =
      headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin == nullptr) {
    finish_with_error(request, "no origin");
    return;
  }
  auto body = read_body(request);
  if (!body) {
    finish_with_error(request, "unreadable body");
    return;
  }
  auto pending = std::make_shared<pending_reply>(
      gobject_ptr<WebKitURISchemeRequest>::retain(request), origin, main_thread);
  w->sink().on_bridge_request({origin, std::move(*body)}, [pending](bool ok, std::string payload) {
    pending->answer(ok, payload);
  });
}

namespace {

template <void (gtk_backend::impl::*Handler)(WebKitURISchemeRequest*)>
void route(WebKitURISchemeRequest* request, gpointer data) {
  guarded([&] {
    gtk_backend::impl* owner = static_cast<std::shared_ptr<scheme_router>*>(data)->get()->owner;
    if (owner == nullptr)
      finish_with_error(request, "shut down");
    else
      (owner->*Handler)(request);
  });
}

}  // namespace

result<void> gtk_backend::impl::ensure_context() {
  if (context)
    return {};
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string::npos) {
    return fail("the application identifier `" + identifier + "` cannot name a folder");
  }
  const std::string home = options.data_home.empty() ? g_get_user_data_dir() : options.data_home;
  const std::string folder = engine_data_folder(home, identifier);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    const int code = errno;
    return fail("cannot create the web engine's data folder " + folder + ": " + g_strerror(code));
  }
  const std::string cache = folder + "/cache";
  data_manager = gobject_ptr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // Cookies stay in memory unless given a file.
  const std::string cookies = folder + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(data_manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  context = gobject_ptr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data_manager.get()));

  std::vector<std::string_view> locales;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name)
    locales.emplace_back(*name);
  if (auto tag = language_tag_from_locales(locales)) {
    const gchar* languages[] = {tag->c_str(), nullptr};
    webkit_web_context_set_preferred_languages(context.get(), languages);
  }

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  // One router for both schemes; each registration holds a share of it.
  auto shared = std::shared_ptr<scheme_router>(new scheme_router{this});
  router = shared.get();
  const auto release = [](gpointer data) {
    delete static_cast<std::shared_ptr<scheme_router>*>(data);
  };
  for (const std::string_view scheme : {kLocalScheme, kBridgeScheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    webkit_web_context_register_uri_scheme(
        context.get(), name.c_str(),
        scheme == kLocalScheme ? &route<&impl::handle_local> : &route<&impl::handle_bridge>,
        new std::shared_ptr<scheme_router>(shared), release);
  }
  return {};
}

// --- backend ----------------------------------------------------------------

gtk_backend::gtk_backend(backend_options options)
    : m_impl(std::make_unique<impl>(std::move(options))) {}

gtk_backend::~gtk_backend() = default;

result<void> gtk_backend::create_loop(const app_config& config) {
  if (!gtk_init_check(nullptr, nullptr))
    return fail("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
  m_impl->identifier = config.identifier;
  m_impl->main_thread = std::this_thread::get_id();
  m_impl->loop = g_main_loop_new(nullptr, FALSE);
  // The engine is a library this program is linked with: when the process
  // runs, the engine is there.
  m_engine_present = webkit_get_major_version() >= 2;
  return {};
}

std::string gtk_backend::local_origin() const {
  return scheme_origin(kLocalScheme);
}

std::string gtk_backend::bridge_transport_script() const {
  // Everything the transport calls is captured while the document starts,
  // before any page script runs. The request init has no prototype, so no
  // getter a page puts on Object.prototype can see the message (and its key)
  // while fetch reads the init.
  std::string s;
  s += "(function () {\n";
  s += "  var fetch = window.fetch, apply = Reflect.apply, create = Object.create;\n";
  s += "  var parse = JSON.parse, text = String, then = Promise.prototype.then;\n";
  s += "  var read = Response.prototype.text;\n";
  s += "  var ok = Object.getOwnPropertyDescriptor(Response.prototype, 'ok').get;\n";
  s += "  var address = '" + scheme_origin(kBridgeScheme) + "/';\n";
  s += "  return function (body) {\n";
  s += "    var init = create(null);\n";
  s += "    init.method = 'POST';\n    init.body = body;\n";
  s += "    init.cache = 'no-store';\n    init.credentials = 'omit';\n";
  s += "    return apply(then, apply(fetch, window, [address, init]), [function (response) {\n";
  s += "      var good = apply(ok, response, []);\n";
  s += "      return apply(then, apply(read, response, []), [function (t) {\n";
  s += "        if (good) return parse(t);\n        throw t;\n      }]);\n";
  s += "    }, function (e) { throw text(e); }]);\n";
  s += "  };\n})()";
  return s;
}

result<std::unique_ptr<native_window>> gtk_backend::create_window(
    const native_window_params& params, window_sink& sink) {
  if (!m_engine_present)
    return fail("the web engine is not installed");
  if (auto ready = m_impl->ensure_context(); !ready)
    return tl::unexpected(std::move(ready.error()));
  auto w = std::make_unique<window_impl>(*m_impl, sink);
  if (auto built = w->build(params); !built)
    return tl::unexpected(std::move(built.error()));
  return w;
}

int gtk_backend::run(loop_sink& sink) {
  sink.on_ready();
  if (!m_impl->quit_status)
    g_main_loop_run(m_impl->loop);
  return m_impl->quit_status.value_or(0);
}

void gtk_backend::post(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void gtk_backend::quit(int status) {
  if (!m_impl->quit_status)
    m_impl->quit_status = status;
  if (m_impl->loop != nullptr)
    g_main_loop_quit(m_impl->loop);
}

}  // namespace quenfold::shell::gtk
