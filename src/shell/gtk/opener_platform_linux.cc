/*
 * Opens an address with the user's default handler and asks the file manager to show files, both
 * blocking the calling thread until the outcome is known. open_url makes GIO's asynchronous launch
 * synchronous by running a private main context until on_launched has filled the launch_state on
 * its stack. reveal_in_folder converts every path to a file URI before it makes its one D-Bus
 * call, so a bad path fails before the bus is touched.
 */
#include "shell/gtk/opener_platform_linux.h"

#include <gio/gio.h>

#include <optional>

#include "shell/gtk/glib_owner.h"

namespace quenfold::shell::gtk {
namespace {

// The longest wait for the file manager's reply, ten seconds; past it the call fails as
// kind::file_manager.
constexpr int kShowItemsTimeoutMs = 10000;

// The launch's outcome, filled by its completion callback.
struct launch_state {
  bool done = false;
  std::optional<std::string> failure;
};

void on_launched(GObject* /*source*/, GAsyncResult* res, gpointer data) {
  auto* state = static_cast<launch_state*>(data);
  error_owner e;
  if (!g_app_info_launch_default_for_uri_finish(res, e.out()))
    state->failure = opener::os_error_text(e.message(), e.get()->code);
  state->done = true;
}

}  // namespace

result<void> gio_opener_platform::open_url(std::string_view address) {
  const std::string uri(address);
  // Worker thread: the launch completes on a main context of this call's
  // own. Completion means GIO handed the address to the handler (spawned it
  // or asked it over the bus); the handler itself is not waited for.
  GMainContext* context = g_main_context_new();
  // GIO delivers the callback to the context that is thread-default when the launch starts, so the
  // push comes first. on_launched then runs inside the loop below, on this thread, and `state`
  // needs no lock.
  g_main_context_push_thread_default(context);
  launch_state state;
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, &on_launched, &state);
  while (!state.done)
    g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (state.failure)
    return fail(*state.failure);
  return {};
}

opener::reveal_result gio_opener_platform::reveal_in_folder(
    const std::filesystem::path& /*folder*/, std::span<const std::filesystem::path> items) {
  using opener::reveal_failure;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& item : items) {
    error_owner e;
    const gchar_owner uri(g_filename_to_uri(item.c_str(), nullptr, e.out()));
    if (!uri) {
      // The builder holds memory until something consumes it, so the early returns clear it.
      g_variant_builder_clear(&uris);
      return tl::unexpected(
          reveal_failure{reveal_failure::kind::bad_item,
                         "Failed to convert path '" + item.string() + "' to a file URI"});
    }
    g_variant_builder_add(&uris, "s", uri.get());
  }
  error_owner bus_error;
  auto bus = gobject_ptr<GDBusConnection>::adopt(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
  if (!bus) {
    g_variant_builder_clear(&uris);
    return tl::unexpected(reveal_failure{reveal_failure::kind::file_manager, bus_error.message()});
  }
  error_owner e;
  // g_variant_new consumes the builder and the call takes the floating tuple, so no path from here
  // on clears `uris`.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, e.out());
  if (reply == nullptr)
    return tl::unexpected(reveal_failure{reveal_failure::kind::file_manager, e.message()});
  g_variant_unref(reply);
  return {};
}

}  // namespace quenfold::shell::gtk
