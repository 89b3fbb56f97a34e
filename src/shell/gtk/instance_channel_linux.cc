/*
 * Passes a later launch's working directory, arguments and activation token over the session bus
 * to the instance already running. claim() registers the identifier and settles the role: the
 * first instance keeps the sink and listens for the action, while a second one uses hand_over() to
 * activate that action remotely and wait for the reply. On the first instance's side on_handoff()
 * unpacks the launch and gives it to the sink. claim() has to come before hand_over(), which
 * returns at once unless the application is registered as remote.
 */
#include "shell/gtk/instance_channel_linux.h"

#include <gio/gio.h>

#include <cstdlib>
#include <deque>

#include "shell/gtk/glib_owner.h"
#include "shell/gtk/process_text.h"

namespace quenfold::shell::gtk {
namespace {

constexpr const char* kHandoffAction = "handoff";
// Working directory, arguments, activation token.
constexpr const char* kHandoffType = "(sass)";
constexpr int kHandoffTimeoutMs = 10000;

}  // namespace

// The first variable that is set and not empty wins; with neither, the token is empty.
std::string activation_token_from_environment() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
      return utf8_with_replacement(value);
  }
  return {};
}

// GApplication derives the path it exports its actions at from its identifier, and this has to
// give the same one or the call finds no object: "org.example.my-app" becomes
// "/org/example/my_app".
std::string application_object_path(std::string_view identifier) {
  std::string path = "/";
  for (const char c : identifier)
    path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

class bus_instance_channel::impl {
 public:
  explicit impl(std::shared_ptr<activation_slot> slot) : activation(std::move(slot)) {
    if (!activation)
      activation = std::make_shared<activation_slot>();
  }

  static void on_handoff(GSimpleAction* /*action*/, GVariant* parameter, gpointer self) {
    // GLib calls this from C, so no exception may leave it.
    try {
      auto* me = static_cast<impl*>(self);
      if (me->sink == nullptr || parameter == nullptr ||
          !g_variant_is_of_type(parameter, G_VARIANT_TYPE(kHandoffType))) {
        return;
      }
      const gchar* directory = nullptr;
      GVariantIter* args = nullptr;
      const gchar* token = nullptr;
      // The same tuple as kHandoffType, so the two change together. The & borrows the strings from
      // the parameter; only the iterator is allocated and has to be freed.
      g_variant_get(parameter, "(&sas&s)", &directory, &args, &token);
      single_instance::launch l;
      l.working_directory = directory;
      const gchar* arg = nullptr;
      while (g_variant_iter_next(args, "&s", &arg))
        l.args.emplace_back(arg);
      g_variant_iter_free(args);
      // The raise that follows uses the launch's token; it is spent after.
      me->activation->set(token);
      me->sink->on_launch(l);
      me->activation->clear();
    } catch (...) {
    }
  }

  std::shared_ptr<activation_slot> activation;
  single_instance::handoff_sink* sink = nullptr;
  std::string identifier;
  gobject_ptr<GApplication> application;
  gobject_ptr<GSimpleAction> action;
  std::deque<signal_connection> connections;
};

bus_instance_channel::bus_instance_channel(std::shared_ptr<activation_slot> activation)
    : m_impl(std::make_unique<impl>(std::move(activation))) {}

bus_instance_channel::~bus_instance_channel() {
  close();
}

single_instance::instance_role bus_instance_channel::claim(
    const single_instance::object_names& names, single_instance::handoff_sink& sink) {
  using single_instance::instance_role;
  if (!g_application_id_is_valid(names.identifier.c_str()))
    return instance_role::first;
  m_impl->identifier = names.identifier;
  m_impl->application = gobject_ptr<GApplication>::adopt(
      g_application_new(names.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  m_impl->action = gobject_ptr<GSimpleAction>::adopt(
      g_simple_action_new(kHandoffAction, G_VARIANT_TYPE(kHandoffType)));
  // Added before registration puts the application on the bus, so that a later launch finds the
  // action there.
  g_action_map_add_action(G_ACTION_MAP(m_impl->application.get()), G_ACTION(m_impl->action.get()));

  error_owner e;
  if (!g_application_register(m_impl->application.get(), nullptr, e.out())) {
    // No session bus (or it refused us): run unprotected.
    m_impl->application.reset();
    m_impl->action.reset();
    return instance_role::first;
  }
  // The application stays held here, because hand_over() needs its connection.
  if (g_application_get_is_remote(m_impl->application.get()))
    return instance_role::second;
  m_impl->sink = &sink;
  m_impl->connections.emplace_back(m_impl->action.get(),
                                   g_signal_connect(m_impl->action.get(), "activate",
                                                    G_CALLBACK(&impl::on_handoff), m_impl.get()));
  return instance_role::first;
}

void bus_instance_channel::hand_over(const single_instance::launch& l) {
  if (!m_impl->application || !g_application_get_is_remote(m_impl->application.get()))
    return;
  GDBusConnection* bus = g_application_get_dbus_connection(m_impl->application.get());
  if (bus == nullptr)
    return;
  // GVariant strings must be UTF-8; the launch's already are, but a NUL or
  // a stray byte must not abort the process.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const std::string& a : l.args)
    g_variant_builder_add(&args, "s", utf8_with_replacement(a).c_str());
  GVariant* handoff =
      g_variant_new(kHandoffType, utf8_with_replacement(l.working_directory).c_str(), &args,
                    activation_token_from_environment().c_str());
  // Activate takes the action's parameter as an array of variants with at most one item, hence the
  // tuple inside "av". The platform data stays empty, as the token travels in the tuple.
  GVariantBuilder parameter;
  g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&parameter, "v", handoff);
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  // Waits for the first instance to have handled the launch (or gives up).
  error_owner e;
  // Without auto-start the bus launches nothing when the name has no owner. The call then fails,
  // and like a timeout after 10 seconds it leaves a null reply.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, m_impl->identifier.c_str(), application_object_path(m_impl->identifier).c_str(),
      "org.gtk.Actions", "Activate",
      g_variant_new("(sava{sv})", kHandoffAction, &parameter, &platform), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandoffTimeoutMs, nullptr, e.out());
  if (reply != nullptr)
    g_variant_unref(reply);
}

// Disconnects the handler before the action it is attached to is released. A repeated call finds
// everything empty, as when the destructor follows an explicit close().
void bus_instance_channel::close() noexcept {
  m_impl->sink = nullptr;
  m_impl->connections.clear();
  m_impl->action.reset();
  // Dropping the application gives its bus name back.
  m_impl->application.reset();
}

}  // namespace quenfold::shell::gtk
