#include "shell/gtk/gtk_backend.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/core/error_pages.h"
#include "shell/core/local_origin.h"
#include "shell/core/navigation_queue.h"
#include "shell/core/restart_budget.h"
#include "shell/gtk/bridge_channel.h"
#include "shell/gtk/bridge_protocol.h"
#include "shell/gtk/download_gesture.h"
#include "shell/gtk/leave_dialog.h"
#include "shell/gtk/notification_prompt.h"
#include "shell/gtk/text_rules.h"
#include "shell/gtk/web_context.h"
#include "shell/gtk/window_keys.h"
#include "shell/gtk/window_placement.h"
#include "shell/linux/engine_environment.h"
#include "shell/linux/gl_probe.h"
#include "shell/linux/glib_callback.h"
#include "shell/linux/glib_owner.h"

namespace quenfold::shell::gtk {

using linux_os::engine_switch_on;
using linux_os::kDmabufRendererSwitch;
using linux_os::software_gl_only;

// The transport script (bridge_transport.js), embedded at build time.
std::string_view bridge_transport_source();

namespace {

// How long the window's first load waits for the window's first painted
// frame (see window_impl::build); a window that paints nothing by then (one
// still waiting for its frame extents) loads anyway.
constexpr guint kFirstFrameWaitMillis = 100;

// How long a user's click (or key) in the page allows one download.

// Whether the engine sets GL up on this thread only once the first load
// starts a web process: where GL can only be software the web context is
// made without the DMA-BUF renderer, and the user may have set the engine's
// switches that do the same.
bool gl_set_up_at_first_load() {
  return software_gl_only() || engine_switch_on(g_getenv(kDmabufRendererSwitch)) ||
         engine_switch_on(g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE"));
}

// Failures the window shows no page for: the page or the engine stopped the
// load, or it became a download.
bool shows_failure_page(GError* error) {
  if (error == nullptr)
    return false;
  return !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
         !g_error_matches(error, WEBKIT_POLICY_ERROR,
                          WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
         !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

}  // namespace

class window_impl;

class gtk_backend::impl final : public context_host {
 public:
  explicit impl(linux_os::backend_options opts) : options(std::move(opts)) {
    if (!options.activation)
      options.activation = std::make_shared<linux_os::activation_slot>();
  }
  impl(const impl&) = delete;
  impl& operator=(const impl&) = delete;
  ~impl() {
    notifications.reset();
    context.reset();
  }

  result<void> ensure_context() {
    if (context)
      return {};
    const std::string home = options.data_home.empty() ? g_get_user_data_dir() : options.data_home;
    auto made = web_context::create(home, identifier, *this);
    if (!made)
      return tl::unexpected(std::move(made.error()));
    context = std::move(*made);
    notifications = std::make_unique<notification_permissions>(
        context->get(), engine_data_folder(home, identifier) + "/notification-permissions",
        options.notification_domain);
    return {};
  }
  window_impl* find(WebKitWebView* view) const;

  window_sink* sink_for(WebKitWebView* view) override;
  bool take_download_gesture(WebKitWebView* view, std::string_view address) override;
  void download_ended(WebKitWebView* view, bool saved, const std::string& text) override;

  linux_os::backend_options options;
  std::string identifier;
  // On Wayland: the display holds the launch's activation token, which the
  // first window's map spends.
  bool first_map_activates = false;
  // While the loop's ready event runs: the launch's own start-up.
  bool starting = false;
  std::thread::id main_thread;
  glib::unique_main_loop loop;
  std::optional<int> quit_status;
  std::unique_ptr<web_context> context;
  std::unique_ptr<notification_permissions> notifications;
  std::vector<window_impl*> windows;
};

// One top-level GTK window with its web view.
class window_impl final : public native_window {
 public:
  window_impl(gtk_backend::impl& owner, window_sink& sink, std::string home)
      : m_owner(owner),
        m_sink(sink),
        m_queue(std::move(home), navigation_queue::isolation::empty_document,
                navigation_timeouts::from_environment()) {
    m_owner.windows.push_back(this);
  }
  ~window_impl() override {
    // Our handlers go first, so tearing the window down here does not report
    // a destruction the owner asked for itself.
    m_connections.clear();
    m_frame_wait.reset();
    m_leave_dialog.reset();
    m_start_timer.reset();
    m_first_frame.reset();
    m_first_load_timer.reset();
    if (m_window && !m_destroyed)
      gtk_widget_destroy(m_window.get());
    std::erase(m_owner.windows, this);
  }
  window_impl(const window_impl&) = delete;
  window_impl& operator=(const window_impl&) = delete;

  result<void> build(const native_window_params& params);

  WebKitWebView* view() const { return WEBKIT_WEB_VIEW(m_view.get()); }
  GtkWindow* gtk_window() const { return GTK_WINDOW(m_window.get()); }
  window_sink& sink() { return m_sink; }
  bool destroyed() const { return m_destroyed; }

  result<void> navigate(std::string_view url) override {
    apply(m_queue.navigate(std::string(url)));
    return {};
  }
  result<void> unminimize() override {
    gtk_window_deiconify(gtk_window());
    return {};
  }
  result<void> show() override {
    if (!m_revealed)
      reveal();
    else
      gtk_widget_show(m_window.get());
    return {};
  }
  result<void> set_focus() override {
    if (auto token = m_owner.options.activation->take_for_raise())
      raise(*token);
    return {};
  }
  result<void> close() override {
    gtk_widget_destroy(m_window.get());
    return {};
  }

  // One download per user gesture, by the document that received it.
  bool take_download_gesture(std::string_view address) {
    if (m_download_gesture.take(g_get_monotonic_time(), address))
      return true;
    std::fprintf(stderr,
                 "Quenfold: a download no gesture in its document allowed was refused (%s)\n",
                 std::string(address.substr(0, 200)).c_str());
    return false;
  }
  void tell_download(bool saved, const std::string& text);

 private:
  void reveal();
  void raise(const std::string& token);
  void watch_first_frame();
  void issue_first_load();
  template <auto Method, class Instance>
  void connect(Instance* instance, const char* signal) {
    const gulong id = g_signal_connect(instance, signal, G_CALLBACK(glib::thunk<Method>), this);
    m_connections.emplace_back(instance, id);
  }

  // Carries out what the navigation queue asks, and keeps the time-out of a
  // load that has not started armed exactly while the queue waits for one.
  void apply(std::optional<navigation_queue::action> next);
  // The user's reload and history steps (keys, mouse buttons): each first
  // asks the queue whether it may go now.
  bool user_may_step();
  void current_or_recovery_reload();
  void step_history(int direction);
  bool on_key(const GdkEventKey& event);
  // One zoom level for the window, kept across its pages for the session.
  void set_zoom(double level);
  void show_leave_dialog(WebKitScriptDialog* dialog);

  void on_destroy(GtkWidget* /*widget*/) {
    if (m_destroyed)
      return;
    m_destroyed = true;
    m_sink.on_destroyed();
  }
  // The window's first frame is painted: the first load goes next, outside
  // the frame clock's emission.
  void on_first_frame(GdkFrameClock* /*clock*/) {
    m_first_frame.reset();
    m_first_load_timer.reset(
        glib::attach_high_idle(glib::thunk<&window_impl::on_first_load_timer>, this));
  }
  gboolean on_first_load_timer() {
    m_first_load_timer.reset();
    issue_first_load();
    return G_SOURCE_REMOVE;
  }
  gboolean on_start_timer() {
    m_start_timer.reset();
    m_timer_wait.reset();
    apply(m_queue.timed_out());
    return G_SOURCE_REMOVE;
  }
  void on_load_changed(WebKitWebView* view, WebKitLoadEvent event) {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string_view address = uri != nullptr ? uri : "";
    if (event == WEBKIT_LOAD_STARTED) {
      apply(m_queue.started(address));
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      // A click that led to a page allowed no download.
      m_download_gesture.committed();
      // The bridge's own record of which document the view shows.
      m_committed_origin = document_origin_of(address);
      // The window's zoom holds in a new web process too.
      if (webkit_web_view_get_zoom_level(view) != m_zoom)
        webkit_web_view_set_zoom_level(view, m_zoom);
      const bool expected = m_queue.busy();
      apply(m_queue.committed(address));
      // Our empty document stays in the history; a page's history.back()
      // that lands on it goes to the start address, never a blank window.
      if (!expected && address == navigation_queue::kBlank)
        apply(m_queue.load(m_queue.home()));
    }
  }
  gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error) {
    if (event == WEBKIT_LOAD_COMMITTED) {
      // A failure after the document committed (the engine refusing where
      // a sign-in answer redirects, for one) would show the engine's own
      // page at the failed address; a one-shot answer gets ours.
      const char* shown = webkit_web_view_get_uri(view);
      if (shown == nullptr || !m_queue.is_one_shot(shown))
        return FALSE;
      const std::string retry = m_queue.recovery_address(shown);
      const std::string page = load_failure_page("The service's answer cannot be shown.", retry);
      webkit_web_view_load_alternate_html(view, page.c_str(), retry.c_str(), nullptr);
      return TRUE;
    }
    const bool was_busy = m_queue.busy();
    // A sign-in answer the engine cannot show (no content, an attachment,
    // a redirect it refuses) gets our page too, never a blank window.
    const bool one_shot = m_queue.one_shot_requested();
    apply(m_queue.failed());
    // A load that follows replaces any page shown here.
    if ((was_busy && m_queue.busy()) || (!one_shot && !shows_failure_page(error)))
      return FALSE;
    const std::string address = uri != nullptr ? uri : "";
    const std::string retry = m_queue.recovery_address(address);
    const std::string page = load_failure_page(
        shows_failure_page(error) ? error->message : "The service's answer cannot be shown.",
        retry);
    // A one-shot address never becomes the page's own: the page stands at
    // the address Try again goes to.
    webkit_web_view_load_alternate_html(view, page.c_str(),
                                        one_shot ? retry.c_str() : address.c_str(), nullptr);
    return TRUE;
  }
  void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || m_destroyed)
      return;
    m_leave_dialog.reset();
    // A load the queue still owes goes first (in the new process).
    if (auto next = m_queue.crashed()) {
      apply(std::move(next));
      return;
    }
    // Reload so the window does not stay blank, never at a one-shot
    // address. A page that keeps killing the engine gets a small error page
    // instead of a reload loop; the user can try again from there.
    const char* uri = webkit_web_view_get_uri(view);
    const std::string current = uri != nullptr ? uri : "";
    const std::string retry = m_queue.recovery_address(current);
    if (!m_restarts.take(restart_budget::clock::now())) {
      webkit_web_view_load_alternate_html(view, crash_page(retry).c_str(), retry.c_str(), nullptr);
      return;
    }
    if (retry == current)
      webkit_web_view_reload(view);
    else
      apply(m_queue.load(retry));
  }
  gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type) {
    // What a download needs to be allowed is followed here; the engine
    // decides as it would.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
      if (uri != nullptr) {
        m_download_gesture.response(
            uri, webkit_response_policy_decision_is_main_frame_main_resource(response) != FALSE);
      }
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (action == nullptr)
      return FALSE;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      // Every top-level navigation meets here (reloads and history steps of
      // the engine's own menu, a page's script, recoveries): a one-shot
      // address goes only by the queue's own load.
      auto verdict = m_queue.decide(uri != nullptr ? uri : "");
      if (!verdict.allow) {
        webkit_policy_decision_ignore(decision);
        apply(std::move(verdict.instead));
        return TRUE;
      }
    }
    if (uri != nullptr) {
      m_download_gesture.navigation(g_get_monotonic_time(), uri,
                                    webkit_navigation_action_is_user_gesture(action) != FALSE,
                                    webkit_navigation_action_is_redirect(action) != FALSE);
    }
    return FALSE;  // the engine decides as it would
  }
  // The mouse's back and forward buttons step history like Alt+Left/Right.
  gboolean on_button_press(GtkWidget* /*widget*/, GdkEventButton* event) {
    if (event->type != GDK_BUTTON_PRESS || (event->button != 8 && event->button != 9))
      return FALSE;
    step_history(event->button == 8 ? -1 : 1);
    return TRUE;
  }
  // Input the window system delivers to the view: a document's report of a
  // gesture counts only right after it.
  gboolean on_view_button(GtkWidget* /*widget*/, GdkEventButton* /*event*/) {
    m_download_gesture.input(g_get_monotonic_time());
    return FALSE;
  }
  gboolean on_view_key(GtkWidget* /*widget*/, GdkEventKey* /*event*/) {
    m_download_gesture.input(g_get_monotonic_time());
    return FALSE;
  }
  gboolean on_script_dialog(WebKitWebView* /*view*/, WebKitScriptDialog* dialog) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
      return FALSE;
    show_leave_dialog(dialog);
    return TRUE;
  }
  gboolean on_user_message(WebKitWebView* /*view*/, WebKitUserMessage* message) {
    const char* raw_name = webkit_user_message_get_name(message);
    const std::string_view name = raw_name != nullptr ? raw_name : "";
    if (name == bridge_protocol::kGestureMessage) {
      GVariant* main_frame = webkit_user_message_get_parameters(message);
      if (main_frame != nullptr && g_variant_is_of_type(main_frame, G_VARIANT_TYPE_BOOLEAN)) {
        m_download_gesture.document_gesture(g_get_monotonic_time(),
                                            g_variant_get_boolean(main_frame) != FALSE);
      }
      return TRUE;
    }
    if (name == bridge_protocol::kEditingMessage) {
      if (m_owner.context)
        m_owner.context->start_spell_checking();
      return TRUE;
    }
    const bridge_view source{m_sink, m_bridge_slots, m_committed_origin, m_owner.main_thread};
    return receive_bridge_call(message, source) ? TRUE : FALSE;
  }
  gboolean on_scroll(GtkWidget* /*widget*/, GdkEventScroll* event) {
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK)
      return FALSE;
    int direction = 0;
    if (event->direction == GDK_SCROLL_UP)
      direction = 1;
    else if (event->direction == GDK_SCROLL_DOWN)
      direction = -1;
    else if (event->direction == GDK_SCROLL_SMOOTH && event->delta_y != 0)
      direction = event->delta_y < 0 ? 1 : -1;
    if (direction != 0)
      set_zoom(next_zoom_level(m_zoom, direction));
    return TRUE;
  }
  // The page may go (after its beforeunload question, if any): the window closes.
  // Only when the user asked: a page's own window.close() closes nothing.
  void on_view_close(WebKitWebView* /*view*/) {
    if (m_quit_asked && !m_destroyed)
      gtk_widget_destroy(m_window.get());
  }
  gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request) {
    if (!m_owner.notifications)
      return FALSE;
    return m_owner.notifications->handle(gtk_window(), view, request) ? TRUE : FALSE;
  }
  gboolean on_key_press(GtkWidget* /*widget*/, GdkEventKey* event) {
    return on_key(*event) ? TRUE : FALSE;
  }

  gtk_backend::impl& m_owner;
  window_sink& m_sink;
  glib::gobject_ptr<GtkWidget> m_window;
  glib::gobject_ptr<GtkWidget> m_view;
  std::deque<glib::signal_connection> m_connections;
  restart_budget m_restarts;
  navigation_queue m_queue;
  glib::attached_source m_start_timer;        // the queue's current bound
  std::optional<std::uint64_t> m_timer_wait;  // the wait it was armed for
  download_gesture m_download_gesture;
  // The origin of the committed main-frame address, and the bridge calls of
  // the view's pages waiting for their answer.
  std::string m_committed_origin;
  bridge_call_slots m_bridge_slots;
  double m_zoom = 1.0;
  bool m_quit_asked = false;  // Ctrl+Q, until the user stays on the page
  // The beforeunload question open now, if any.
  std::unique_ptr<leave_dialog> m_leave_dialog;
  std::optional<centring> m_centring;
  std::unique_ptr<frame_extents_wait> m_frame_wait;
  // The first load, held until the window's first frame is painted.
  std::optional<navigation_queue::action> m_first_load;
  std::optional<glib::signal_connection> m_first_frame;
  glib::attached_source m_first_load_timer;
  bool m_revealed = false;
  bool m_destroyed = false;
};

result<void> window_impl::build(const native_window_params& params) {
  m_window = glib::gobject_ptr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Set once; nothing connects the page title to it.
  gtk_window_set_title(gtk_window(), params.title.c_str());

  auto scripts =
      glib::gobject_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const std::string& source : params.top_level_scripts) {
    const unique_handle<WebKitUserScript*, &webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(scripts.get(), script.get());
  }
  auto settings = glib::gobject_ptr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  // Compositing through a software GL costs about a third of the memory and
  // delays the first paint; with a GPU the engine's own choice stands.
  if (software_gl_only())
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto policies = glib::gobject_ptr<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", m_owner.context->get(), "user-content-manager",
      scripts.get(), "settings", settings.get(), "website-policies", policies.get(), nullptr));
  gtk_container_add(GTK_CONTAINER(m_window.get()), view);
  m_view = glib::gobject_ptr<GtkWidget>::retain(view);

  if (params.icon != nullptr && params.icon->width > 0 && params.icon->height > 0 &&
      params.icon->rgba.size() == std::size_t{params.icon->width} * params.icon->height * 4) {
    const glib::unique_bytes pixels(
        g_bytes_new(params.icon->rgba.data(), params.icon->rgba.size()));
    auto pixbuf = glib::gobject_ptr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(params.icon->width),
        static_cast<int>(params.icon->height), static_cast<int>(params.icon->width * 4)));
    gtk_window_set_icon(gtk_window(), pixbuf.get());
  }

  m_centring = place_window(gtk_window(), params);
  connect<&window_impl::on_destroy>(m_window.get(), "destroy");
  connect<&window_impl::on_key_press>(m_window.get(), "key-press-event");
  connect<&window_impl::on_web_process_terminated>(view, "web-process-terminated");
  connect<&window_impl::on_load_changed>(view, "load-changed");
  connect<&window_impl::on_load_failed>(view, "load-failed");
  connect<&window_impl::on_decide_policy>(view, "decide-policy");
  connect<&window_impl::on_button_press>(view, "button-press-event");
  connect<&window_impl::on_script_dialog>(view, "script-dialog");
  connect<&window_impl::on_user_message>(view, "user-message-received");
  connect<&window_impl::on_view_button>(view, "button-press-event");
  connect<&window_impl::on_view_key>(view, "key-press-event");
  connect<&window_impl::on_scroll>(view, "scroll-event");
  connect<&window_impl::on_view_close>(view, "close");
  connect<&window_impl::on_permission_request>(view, "permission-request");

  // Under a window manager that can tell its frame before the window is
  // mapped, the first showing waits (briefly) for that answer so the framed
  // window is centred; otherwise the frame counts as zero.
  if (m_centring) {
    m_frame_wait =
        frame_extents_wait::start(m_window.get(), [this](std::optional<physical_size> frame) {
          if (frame)
            centre_window(gtk_window(), *m_centring, *frame);
          reveal();
        });
  }
  // Where the engine sets GL up right after the first load request, that
  // set-up holds up the window's first frame until the new web process is
  // running. The first draw then finds the web process waiting on this one
  // for its network connection and blocks until the engine's half-second
  // time-out for the view's contents. So there the first load waits for the
  // window's first painted frame (briefly): the view has its size and has
  // been drawn before its web process exists. The queue takes the load now,
  // so navigations asked meanwhile queue behind it.
  m_first_load = m_queue.initial(params.url);
  if (gl_set_up_at_first_load())
    m_first_load_timer.reset(glib::attach_timeout(
        kFirstFrameWaitMillis, glib::thunk<&window_impl::on_first_load_timer>, this));
  if (!m_frame_wait)
    reveal();
  if (!m_first_load_timer)
    issue_first_load();
  return {};
}

void window_impl::watch_first_frame() {
  if (!m_first_load || !m_first_load_timer || m_first_frame)
    return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(m_window.get());
  if (clock == nullptr) {
    issue_first_load();
    return;
  }
  const gulong id = g_signal_connect(clock, "after-paint",
                                     G_CALLBACK(glib::thunk<&window_impl::on_first_frame>), this);
  m_first_frame.emplace(clock, id);
}

void window_impl::issue_first_load() {
  m_first_frame.reset();
  m_first_load_timer.reset();
  if (!m_first_load)
    return;
  std::optional<navigation_queue::action> first = std::move(m_first_load);
  m_first_load.reset();
  apply(std::move(first));
}

void window_impl::apply(std::optional<navigation_queue::action> next) {
  if (next && !m_destroyed) {
    switch (next->kind) {
      case navigation_queue::action_kind::load:
        webkit_web_view_load_uri(view(), next->address.c_str());
        break;
      case navigation_queue::action_kind::load_blank:
        // An ordinary navigation (not substitute data), so the page's
        // beforeunload handler runs as for any other.
        webkit_web_view_load_uri(view(), std::string(navigation_queue::kBlank).c_str());
        break;
      case navigation_queue::action_kind::load_fresh_process:
        m_leave_dialog.reset();
        // Ends the page's process (reported as ended by us, which starts no
        // recovery); the load runs in a new one.
        webkit_web_view_terminate_web_process(view());
        webkit_web_view_load_uri(view(), next->address.c_str());
        break;
      case navigation_queue::action_kind::show_stalled_page: {
        webkit_web_view_stop_loading(view());
        const std::string page =
            load_failure_page("The service did not answer in time.", next->address);
        webkit_web_view_load_alternate_html(view(), page.c_str(), next->address.c_str(), nullptr);
        break;
      }
    }
  }
  // One timer for the queue's current bound, armed again only when the queue
  // starts waiting anew.
  const auto limit = m_queue.time_limit();
  if (!limit || m_destroyed) {
    m_start_timer.reset();
    m_timer_wait.reset();
  } else if (m_timer_wait != limit->id) {
    m_timer_wait = limit->id;
    m_start_timer.reset(glib::attach_timeout(static_cast<guint>(limit->after.count()),
                                             glib::thunk<&window_impl::on_start_timer>, this));
  }
}

bool window_impl::user_may_step() {
  const bool was_busy = m_queue.busy();
  auto turn = m_queue.user_step();
  // A load the queue gave up (its request left long ago, say) is stopped.
  if (was_busy && (turn.allow || turn.instead))
    webkit_web_view_stop_loading(view());
  apply(std::move(turn.instead));
  return turn.allow;
}

void window_impl::current_or_recovery_reload() {
  if (!user_may_step())
    return;
  const char* uri = webkit_web_view_get_uri(view());
  const std::string current = uri != nullptr ? uri : "";
  const std::string target = m_queue.recovery_address(current);
  if (target == current)
    webkit_web_view_reload(view());
  else
    apply(m_queue.load(target));
}

void window_impl::step_history(int direction) {
  if (!user_may_step())
    return;
  // One-shot addresses and our empty document are stepped over: going back
  // never requests a sign-in code again.
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view());
  for (int i = direction;; i += direction) {
    WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, i);
    if (item == nullptr)
      return;
    const char* uri = webkit_back_forward_list_item_get_uri(item);
    const std::string address = uri != nullptr ? uri : "";
    if (m_queue.recovery_address(address) == address) {
      webkit_web_view_go_to_back_forward_list_item(view(), item);
      return;
    }
  }
}

bool window_impl::on_key(const GdkEventKey& event) {
  const guint mods = event.state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event.keyval);
  if ((key == GDK_KEY_F5 && mods == 0) || (key == GDK_KEY_r && mods == GDK_CONTROL_MASK)) {
    current_or_recovery_reload();
    return true;
  }
  if (mods == GDK_MOD1_MASK && (key == GDK_KEY_Left || key == GDK_KEY_Right)) {
    step_history(key == GDK_KEY_Left ? -1 : 1);
    return true;
  }
  const auto command = window_key_for(event.keyval, mods);
  if (!command)
    return false;
  switch (*command) {
    case window_key::zoom_in:
      set_zoom(next_zoom_level(m_zoom, 1));
      break;
    case window_key::zoom_out:
      set_zoom(next_zoom_level(m_zoom, -1));
      break;
    case window_key::zoom_reset:
      set_zoom(1.0);
      break;
    case window_key::quit:
      // The page's beforeunload handler may ask (the leave question); the
      // view's close signal follows when the page may go.
      m_quit_asked = true;
      webkit_web_view_try_close(view());
      break;
  }
  return true;
}

void window_impl::set_zoom(double level) {
  m_zoom = level;
  webkit_web_view_set_zoom_level(view(), level);
}

void window_impl::show_leave_dialog(WebKitScriptDialog* dialog) {
  m_leave_dialog.reset();
  m_leave_dialog = std::make_unique<leave_dialog>(gtk_window(), dialog, [this](bool leave) {
    // Staying on the page also takes back a Ctrl+Q.
    if (!leave)
      m_quit_asked = false;
    if (!m_destroyed)
      apply(m_queue.dialog_answered(leave));
  });
  m_queue.dialog_opened();
  apply(std::nullopt);
  m_leave_dialog->show();
}

void window_impl::tell_download(bool saved, const std::string& text) {
  if (m_destroyed)
    return;
  GtkWidget* box = gtk_message_dialog_new(
      gtk_window(), GTK_DIALOG_DESTROY_WITH_PARENT, saved ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR,
      GTK_BUTTONS_CLOSE, "%s", saved ? "Download saved" : "Download not saved");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), saved ? "Saved as %s" : "%s",
                                           text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), saved ? "Download saved" : "Download not saved");
  // GTK owns the dialog until the user closes it (or the window goes).
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(box);
}

void window_impl::reveal() {
  if (m_revealed || m_destroyed)
    return;
  m_revealed = true;
  m_frame_wait.reset();
  gtk_widget_show_all(m_window.get());
  // Mapping the window activated it with the launch's token; presenting it
  // too would activate it again, with a token GTK asks the compositor for.
  if (m_owner.first_map_activates)
    m_owner.first_map_activates = false;
  else
    gtk_window_present(gtk_window());
  watch_first_frame();
}

void window_impl::raise(const std::string& token) {
  GdkWindow* surface = gtk_widget_get_window(m_window.get());
#ifdef GDK_WINDOWING_WAYLAND
  if (surface != nullptr && GDK_IS_WAYLAND_WINDOW(surface)) {
    // A launch activates its window once: the showing during start-up did.
    if (m_owner.starting && m_revealed)
      return;
    // Presenting activates the window once, with the display's start-up
    // token when it has one. (gtk_window_set_startup_id activates with the
    // token at once, and presenting after it activates again, with a token
    // GTK asks the compositor for and with the start-up id.) Without a token
    // GTK's own is all there is: nothing like a server time stands in, and
    // the compositor decides whether it grants it.
    if (!token.empty())
      gdk_wayland_display_set_startup_notification_id(gdk_window_get_display(surface),
                                                      token.c_str());
    gtk_window_present_with_time(gtk_window(), GDK_CURRENT_TIME);
    return;
  }
#endif
  guint32 time = gtk_get_current_event_time();
  if (!token.empty()) {
    gtk_window_set_startup_id(gtk_window(), token.c_str());
    if (auto stamp = timestamp_in_startup_id(token))
      time = *stamp;
  }
#ifdef GDK_WINDOWING_X11
  // Without a time from the launch or an event, GTK would take the time of
  // the last input in this window, which the X server ignores once another
  // program has taken the focus since. The handoff is the user's doing now:
  // the server's current time (a property change round trip) gets the focus.
  if (time == GDK_CURRENT_TIME && surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
    // The round trip waits for the property's notification, which the
    // window must select.
    gdk_window_set_events(surface, static_cast<GdkEventMask>(gdk_window_get_events(surface) |
                                                             GDK_PROPERTY_CHANGE_MASK));
    time = gdk_x11_get_server_time(surface);
    gdk_x11_window_set_user_time(surface, time);
  }
#endif
  gtk_window_present_with_time(gtk_window(), time);
}

// --- the context's questions ------------------------------------------------

window_impl* gtk_backend::impl::find(WebKitWebView* view) const {
  for (window_impl* w : windows) {
    if (w->view() == view && !w->destroyed())
      return w;
  }
  return nullptr;
}

window_sink* gtk_backend::impl::sink_for(WebKitWebView* view) {
  window_impl* w = find(view);
  return w != nullptr ? &w->sink() : nullptr;
}

bool gtk_backend::impl::take_download_gesture(WebKitWebView* view, std::string_view address) {
  window_impl* w = find(view);
  return w != nullptr && w->take_download_gesture(address);
}

void gtk_backend::impl::download_ended(WebKitWebView* view, bool saved, const std::string& text) {
  if (window_impl* w = find(view))
    w->tell_download(saved, text);
}

// --- backend ----------------------------------------------------------------

gtk_backend::gtk_backend(linux_os::backend_options options)
    : m_impl(std::make_unique<impl>(std::move(options))) {}

gtk_backend::~gtk_backend() = default;

result<void> gtk_backend::create_loop(const app_config& config) {
  // The window is the desktop entry's (named by the identifier): it is the
  // Wayland app id, and both parts of WM_CLASS on X11, so that the desktop
  // shows the entry's icon and groups the window with its launcher.
  g_set_prgname(config.identifier.c_str());
  // The launch's own activation token: GTK takes DESKTOP_STARTUP_ID out of
  // the environment while it starts, and on Wayland leaves the token that
  // newer launchers set alone.
  std::string launch_token;
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = g_getenv(name);
    if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr)) {
      launch_token = value;
      break;
    }
  }
  if (!gtk_init_check(nullptr, nullptr))
    return fail("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
  // GTK sets the class from the name while it starts: the class goes after.
  gdk_set_program_class(config.identifier.c_str());
  // Spent by the first window: programs started later must not inherit it.
  g_unsetenv("XDG_ACTIVATION_TOKEN");
#ifdef GDK_WINDOWING_WAYLAND
  if (GdkDisplay* display = gdk_display_get_default();
      !launch_token.empty() && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, launch_token.c_str());
    m_impl->first_map_activates = true;
  }
#endif
  m_impl->identifier = config.identifier;
  m_impl->main_thread = std::this_thread::get_id();
  m_impl->loop.reset(g_main_loop_new(nullptr, FALSE));
  // The engine is a library this program is linked with: when the process
  // runs, the engine is there.
  m_engine_present = webkit_get_major_version() >= 2;
  return {};
}

std::string gtk_backend::local_origin() const {
  return std::string(kLocalOrigin);
}

std::string gtk_backend::bridge_transport_script() const {
  std::string s(bridge_transport_source());
  constexpr std::string_view token = "@TRANSPORT_PROPERTY@";
  if (const std::size_t at = s.find(token); at != std::string::npos)
    s.replace(at, token.size(), bridge_protocol::kTransportProperty);
  // The expression goes in as a value: no trailing line end or semicolon.
  while (!s.empty() && (s.back() == '\n' || s.back() == ';'))
    s.pop_back();
  return s;
}

result<std::unique_ptr<native_window>> gtk_backend::create_window(
    const native_window_params& params, window_sink& sink) {
  if (!m_engine_present)
    return fail("the web engine is not installed");
  if (auto ready = m_impl->ensure_context(); !ready)
    return tl::unexpected(std::move(ready.error()));
  auto w = std::make_unique<window_impl>(*m_impl, sink, params.url);
  if (auto built = w->build(params); !built)
    return tl::unexpected(std::move(built.error()));
  return w;
}

int gtk_backend::run(loop_sink& sink) {
  m_impl->starting = true;
  sink.on_ready();
  m_impl->starting = false;
  if (!m_impl->quit_status)
    g_main_loop_run(m_impl->loop.get());
  return m_impl->quit_status.value_or(0);
}

void gtk_backend::post(std::function<void()> task) {
  glib::post_to_main(nullptr, std::move(task));
}

void gtk_backend::quit(int status) {
  if (!m_impl->quit_status)
    m_impl->quit_status = status;
  if (m_impl->loop)
    g_main_loop_quit(m_impl->loop.get());
}

}  // namespace quenfold::shell::gtk
