#include "shell/linux/opener_platform.h"

#include <gio/gio.h>

#include <optional>
#include <vector>

#include "shell/linux/engine_environment.h"
#include "shell/linux/glib_owner.h"

namespace quenfold::shell::linux_os {
namespace {

constexpr int kShowItemsTimeoutMs = 10000;

// The launch's outcome, filled by its completion callback.
struct launch_state {
  bool done = false;
  std::optional<std::string> failure;
};

void on_launched(GObject* /*source*/, GAsyncResult* res, gpointer data) {
  auto* state = static_cast<launch_state*>(data);
  glib::error_owner e;
  if (!g_app_info_launch_default_for_uri_finish(res, e.put()))
    state->failure = opener::os_error_text(glib::message_of(e), e.get()->code);
  state->done = true;
}

}  // namespace

result<void> gio_opener_platform::open_url(std::string_view address) {
  // GIO takes the address as C text: one with a NUL would be opened cut.
  if (address.find('\0') != std::string_view::npos)
    return fail("cannot open an address that contains a NUL character");
  const std::string uri(address);
  // Worker thread: the launch completes on a main context of this call's
  // own. Completion means GIO handed the address to the handler (spawned it
  // or asked it over the bus); the handler itself is not waited for.
  const glib::unique_main_context context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  launch_state state;
  // The handler gets the user's environment, without the engine's switch
  // this process set for itself.
  auto launch = glib::gobject_ptr<GAppLaunchContext>::adopt(g_app_launch_context_new());
  if (engine_switch_set_by_us())
    g_app_launch_context_unsetenv(launch.get(), kDmabufRendererSwitch);
  g_app_info_launch_default_for_uri_async(uri.c_str(), launch.get(), nullptr, &on_launched, &state);
  while (!state.done)
    g_main_context_iteration(context.get(), TRUE);
  g_main_context_pop_thread_default(context.get());
  if (state.failure)
    return fail(*state.failure);
  return {};
}

opener::reveal_result gio_opener_platform::reveal_in_folder(
    const std::filesystem::path& /*folder*/, std::span<const std::filesystem::path> items) {
  using opener::reveal_failure;
  // Every item is converted before anything is built or sent.
  std::vector<glib::gchar_owner> uris;
  uris.reserve(items.size());
  for (const auto& item : items) {
    glib::error_owner e;
    glib::gchar_owner uri(g_filename_to_uri(item.c_str(), nullptr, e.put()));
    if (!uri) {
      return tl::unexpected(
          reveal_failure{reveal_failure::kind::bad_item,
                         "Failed to convert path '" + item.string() + "' to a file URI"});
    }
    uris.push_back(std::move(uri));
  }
  glib::error_owner bus_error;
  auto bus = glib::gobject_ptr<GDBusConnection>::adopt(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.put()));
  if (!bus)
    return tl::unexpected(
        reveal_failure{reveal_failure::kind::file_manager, glib::message_of(bus_error)});
  // The builder's contents pass straight into the call's parameters.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& uri : uris)
    g_variant_builder_add(&list, "s", uri.get());
  glib::error_owner e;
  const glib::unique_variant reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &list, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, e.put()));
  if (!reply)
    return tl::unexpected(reveal_failure{reveal_failure::kind::file_manager, glib::message_of(e)});
  return {};
}

}  // namespace quenfold::shell::linux_os
