// The floor of the start-up benchmark: one GTK window with one WebKitGTK web
// view on the address given, and nothing else. What Quenfold costs beyond this
// is what Quenfold adds.
//
//   quenfold_bench_floor [--settings=defaults|quenfold] [--early-env=NAME=VALUE]...
//                        [--load=at-once|after-first-frame] ADDRESS
//
// --settings=defaults (the default) keeps the engine's defaults: the default
// web context, created by webkit_web_view_new. --settings=quenfold applies the
// engine settings Quenfold applies, in the same order: its own data manager
// and web context (persistent cookies, preferred languages), made with
// WEBKIT_DISABLE_DMABUF_RENDERER=1 in the environment where GL can only be
// software and the variable is not set already (removed once the context
// exists), then a view with autoplay allowed and, where GL can only be
// software, hardware acceleration off. Quenfold's own scripts, schemes and
// window placement are not copied; they are what Quenfold adds.
//
// --early-env sets an environment variable before the first engine call and
// removes it again once the web context exists (with --settings=quenfold; with
// the defaults the context is made inside the view's constructor, so once the
// view exists), before the load, so programs the process starts later do not
// inherit it: a probe for engine switches that must be in place when the
// engine initialises.
//
// --load=after-first-frame asks for the address only once the window's first
// frame has been laid out and painted (or 100 ms after the window is built
// without one, the bound Quenfold uses), instead of right after the window is
// shown (--load=at-once, the default): the view then gets its size and its
// first draw before any web process exists.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The same test Quenfold makes: no GPU render node the user can open, or
// software GL forced.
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

// Quenfold's preferred-language tag: the first locale name that is not C or
// POSIX, language and region, with '-' for '_'.
std::string language_tag() {
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string tag(*name);
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX")
      continue;
    for (char& c : tag)
      c = c == '_' ? '-' : c;
    return tag;
  }
  return {};
}

using environment = std::vector<std::pair<std::string, std::string>>;

void set_all(const environment& variables) {
  for (const auto& [name, value] : variables)
    g_setenv(name.c_str(), value.c_str(), TRUE);
}

void unset_all(const environment& variables) {
  for (const auto& [name, value] : variables)
    g_unsetenv(name.c_str());
}

// The view with Quenfold's engine settings; the context and data manager
// live as long as the process. `early` is in the environment while the
// context is made.
GtkWidget* view_as_quenfold(const environment& early) {
  set_all(early);
  const std::string folder = std::string(g_get_user_data_dir()) + "/quenfold_bench_floor/webkitgtk";
  g_mkdir_with_parents(folder.c_str(), 0700);
  // Quenfold's switch: the views never composite, so the context need not
  // set up GL for the DMA-BUF renderer. A value already there stands.
  const bool no_dmabuf_renderer =
      software_gl_only() && g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr;
  if (no_dmabuf_renderer)
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  const std::string cache = folder + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  const std::string cookies = folder + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  if (no_dmabuf_renderer)
    g_unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  unset_all(early);
  if (const std::string tag = language_tag(); !tag.empty()) {
    const gchar* languages[] = {tag.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
  }

  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  if (software_gl_only())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", scripts, "settings", settings,
                                            "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(scripts);
  return view;
}

// The load, deferred to the window's first frame.
struct deferred_load {
  WebKitWebView* view = nullptr;
  std::string address;
  GdkFrameClock* clock = nullptr;
  gulong painted = 0;
  guint fallback = 0;
  bool done = false;
};

gboolean load_now(gpointer data) {
  auto* d = static_cast<deferred_load*>(data);
  if (d->done)
    return G_SOURCE_REMOVE;
  d->done = true;
  if (d->painted != 0)
    g_signal_handler_disconnect(d->clock, d->painted);
  if (d->fallback != 0)
    g_source_remove(d->fallback);
  d->painted = 0;
  d->fallback = 0;
  webkit_web_view_load_uri(d->view, d->address.c_str());
  return G_SOURCE_REMOVE;
}

void on_after_paint(GdkFrameClock* /*clock*/, gpointer data) {
  // Not from inside the frame clock's own emission.
  g_idle_add_full(G_PRIORITY_HIGH, load_now, data, nullptr);
}

gboolean on_fallback(gpointer data) {
  static_cast<deferred_load*>(data)->fallback = 0;
  return load_now(data);
}

int usage() {
  std::fputs(
      "usage: quenfold_bench_floor [--settings=defaults|quenfold] [--early-env=NAME=VALUE]... "
      "[--load=at-once|after-first-frame] ADDRESS\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("quenfold_bench_floor: cannot open the display\n", stderr);
    return 1;
  }
  bool as_quenfold = false;
  bool after_first_frame = false;
  environment early;
  const char* address = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--settings=defaults") {
      as_quenfold = false;
    } else if (arg == "--settings=quenfold") {
      as_quenfold = true;
    } else if (arg == "--load=at-once") {
      after_first_frame = false;
    } else if (arg == "--load=after-first-frame") {
      after_first_frame = true;
    } else if (arg.starts_with("--early-env=") && arg.find('=', 12) != std::string_view::npos) {
      const std::string_view pair = arg.substr(12);
      const auto eq = pair.find('=');
      early.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    } else if (arg.starts_with("--") || address != nullptr) {
      return usage();
    } else {
      address = argv[i];
    }
  }
  if (address == nullptr)
    return usage();

  // The toplevel belongs to GTK and the view to the window; both live until
  // the process ends.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quenfold floor");
  // The same inner size as Quenfold's window, so both paint the same area.
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = nullptr;
  if (as_quenfold) {
    view = view_as_quenfold(early);
  } else {
    set_all(early);
    view = webkit_web_view_new();
    unset_all(early);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  // Lives as long as the process.
  auto* load = new deferred_load{WEBKIT_WEB_VIEW(view), address};
  GdkFrameClock* clock = after_first_frame ? gtk_widget_get_frame_clock(window) : nullptr;
  if (clock != nullptr) {
    load->clock = clock;
    load->painted = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), load);
    load->fallback = g_timeout_add(100, on_fallback, load);
  } else {
    load_now(load);
  }
  gtk_main();
  return 0;
}
