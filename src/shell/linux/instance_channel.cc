#include "shell/linux/instance_channel.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "shell/linux/glib_callback.h"
#include "shell/linux/glib_owner.h"
#include "shell/linux/process_text.h"

namespace quenfold::shell::linux_os {
namespace {

constexpr const char* kHandoffAction = "handoff";
// Working directory, arguments, activation token.
constexpr const char* kHandoffType = "(sass)";
constexpr int kHandoffTimeoutMs = 10000;
// A local bus answers in milliseconds; one that accepted the connection and
// stays silent must not hold start-up longer than this.
constexpr int kBusTimeoutMs = 5000;

constexpr guint32 kNameDoNotQueue = 4;
constexpr guint32 kNameExists = 3;

// Runs the loop of `context` until `done()` or `timeout_ms` have passed;
// whether `done()` came true.
template <class Done>
bool iterate_until(GMainContext* context, int timeout_ms, Done done) {
  bool expired = false;
  glib::attached_source timer(g_timeout_source_new(static_cast<guint>(timeout_ms)));
  g_source_set_callback(
      timer.get(),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer.get(), context);
  while (!done() && !expired)
    g_main_context_iteration(context, TRUE);
  return done();
}

// The session bus took the connection but does not answer. GIO's shared
// connection, which GTK and the engine open synchronously and without a
// time-out (GTK's drag-and-drop file portal while a web view is built), would
// wait on it for ever: point the process, and what it starts, at an address
// that fails at once, as when there is no session bus. Called during
// start-up, before the engine's threads exist (the given-up connection's
// worker waits on the bus), so nothing else reads the environment meanwhile.
void stop_using_silent_bus() {
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unavailable:", TRUE);
}

// The outcome of one connection attempt, filled by its completion callback.
struct connect_attempt {
  bool done = false;
  glib::gobject_ptr<GDBusConnection> connection;
  std::string failure;
};

// On a worker thread: the session bus's address (finding it may start a bus
// through dbus-launch) and a connection to it.
void connect_in_thread(GTask* task, gpointer /*source*/, gpointer /*data*/, GCancellable* cancel) {
  glib::error_owner e;
  const glib::gchar_owner address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, e.put()));
  if (!address) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no session bus (%s)",
                            glib::message_of(e));
    return;
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, e.put());
  if (connection == nullptr) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED,
                            "cannot connect to the session bus (%s)", glib::message_of(e));
    return;
  }
  g_task_return_pointer(task, connection, g_object_unref);
}

void on_connected(GObject* /*source*/, GAsyncResult* res, gpointer data) {
  auto& attempt = *static_cast<connect_attempt*>(data);
  glib::error_owner e;
  attempt.connection = glib::gobject_ptr<GDBusConnection>::adopt(
      static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(res), e.put())));
  if (!attempt.connection)
    attempt.failure = glib::message_of(e);
  attempt.done = true;
}

// Why the process runs without the bus; `silent` when the bus took the
// connection and then did not answer.
struct bus_failure {
  std::string reason;
  bool silent = false;
};

// A connection of our own to the session bus (not GIO's shared one, so a
// bus that never answers leaves nothing else of the process waiting on it),
// found and made on a worker thread from construction on, and waited for
// within kBusTimeoutMs of that.
class bus_connect {
 public:
  bus_connect()
      : m_context(g_main_context_new()),
        m_cancel(glib::gobject_ptr<GCancellable>::adopt(g_cancellable_new())),
        m_attempt(std::make_unique<connect_attempt>()),
        m_deadline_us(g_get_monotonic_time() + gint64{kBusTimeoutMs} * 1000) {
    // Completes on our own context; once cancelled it completes at once, and
    // the worker's late result is dropped.
    g_main_context_push_thread_default(m_context.get());
    const auto task = glib::gobject_ptr<GTask>::adopt(
        g_task_new(nullptr, m_cancel.get(), &on_connected, m_attempt.get()));
    g_task_set_return_on_cancel(task.get(), TRUE);
    g_task_run_in_thread(task.get(), &connect_in_thread);
    g_main_context_pop_thread_default(m_context.get());
  }
  bus_connect(const bus_connect&) = delete;
  bus_connect& operator=(const bus_connect&) = delete;
  ~bus_connect() { give_up(); }

  // The connection, or why there is none. Once.
  tl::expected<glib::gobject_ptr<GDBusConnection>, bus_failure> finish() {
    g_main_context_push_thread_default(m_context.get());
    const gint64 left_ms = std::max<gint64>(0, (m_deadline_us - g_get_monotonic_time()) / 1000);
    const bool answered = iterate_until(m_context.get(), static_cast<int>(left_ms),
                                        [this] { return m_attempt->done; });
    g_main_context_pop_thread_default(m_context.get());
    if (!answered) {
      give_up();
      return tl::unexpected(bus_failure{std::string("the session bus did not answer within ") +
                                            std::to_string(kBusTimeoutMs / 1000) + " s",
                                        true});
    }
    if (!m_attempt->connection)
      return tl::unexpected(bus_failure{m_attempt->failure});
    return std::move(m_attempt->connection);
  }

 private:
  // A task that returns on cancellation completes at once, so this ends,
  // and nothing refers to the attempt afterwards.
  void give_up() noexcept {
    if (m_attempt->done)
      return;
    g_cancellable_cancel(m_cancel.get());
    g_main_context_push_thread_default(m_context.get());
    while (!m_attempt->done)
      g_main_context_iteration(m_context.get(), TRUE);
    g_main_context_pop_thread_default(m_context.get());
  }

  glib::unique_main_context m_context;
  glib::gobject_ptr<GCancellable> m_cancel;
  std::unique_ptr<connect_attempt> m_attempt;
  gint64 m_deadline_us;
};

// One line on standard error; a silent bus is also left for good.
void run_unprotected(const bus_failure& failure) {
  if (failure.silent)
    stop_using_silent_bus();
  const std::string line = "Quenfold: " + failure.reason + "; running without " +
                           (failure.silent ? "the session bus and " : "") +
                           "the single-instance check (a later launch may open another window)\n";
  std::fputs(line.c_str(), stderr);
}

using mapped_file = unique_handle<GMappedFile*, &g_mapped_file_unref>;

// Whether the two files hold the same bytes (a copy of this program
// elsewhere, as a test tree or a moved build has).
bool same_contents(const char* a, const char* b) {
  const mapped_file first(g_mapped_file_new(a, FALSE, nullptr));
  const mapped_file second(g_mapped_file_new(b, FALSE, nullptr));
  if (!first || !second)
    return false;
  const gsize size = g_mapped_file_get_length(first.get());
  return size == g_mapped_file_get_length(second.get()) &&
         (size == 0 || std::memcmp(g_mapped_file_get_contents(first.get()),
                                   g_mapped_file_get_contents(second.get()), size) == 0);
}

// The executable of process `pid` as /proc shows it, and whether it is this
// process's: the same file, the same path once a package update has
// replaced the file the older instance runs, or a file of the same bytes.
struct owner_executable {
  std::string path;
  bool ours = false;
};
owner_executable executable_of(guint32 pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  owner_executable out;
  const glib::gchar_owner theirs(g_file_read_link(link.c_str(), nullptr));
  const glib::gchar_owner mine(g_file_read_link("/proc/self/exe", nullptr));
  if (!theirs || !mine)
    return out;
  out.path = theirs.get();
  struct stat their_file {};
  struct stat my_file {};
  if (stat(link.c_str(), &their_file) == 0 && stat("/proc/self/exe", &my_file) == 0 &&
      their_file.st_dev == my_file.st_dev && their_file.st_ino == my_file.st_ino) {
    out.ours = true;
    return out;
  }
  constexpr std::string_view kDeleted = " (deleted)";
  std::string_view path = out.path;
  if (path.ends_with(kDeleted))
    path.remove_suffix(kDeleted.size());
  out.ours = path == mine.get() || same_contents(link.c_str(), "/proc/self/exe");
  return out;
}

// Asks the bus for the process id of `name`'s owner (the bus takes the
// well-known name itself, one round trip); the reason it cannot be trusted
// with a launch, or nothing when it runs this program.
std::optional<std::string> foreign_owner(GDBusConnection* bus, const std::string& name) {
  glib::error_owner e;
  const glib::unique_variant pid(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, e.put()));
  if (!pid) {
    return "the session bus did not give the process of " + name + "'s owner (" +
           glib::message_of(e) + ")";
  }
  guint32 id = 0;
  g_variant_get(pid.get(), "(u)", &id);
  const owner_executable exe = executable_of(id);
  if (exe.ours)
    return std::nullopt;
  return "the name " + name + " on the session bus is held by another program (process " +
         std::to_string(id) + (exe.path.empty() ? std::string() : ", " + exe.path) +
         "), which is not given this launch";
}

}  // namespace

std::string activation_token_from_environment() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
      return utf8_with_replacement(value);
  }
  return {};
}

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

  void on_handoff(GSimpleAction* /*action*/, GVariant* parameter) {
    if (sink == nullptr || parameter == nullptr ||
        !g_variant_is_of_type(parameter, G_VARIANT_TYPE(kHandoffType))) {
      return;
    }
    const gchar* directory = nullptr;
    glib::unique_variant_iter args;
    const gchar* token = nullptr;
    g_variant_get(parameter, "(&sas&s)", &directory, args.put(), &token);
    single_instance::launch l;
    l.working_directory = directory;
    const gchar* arg = nullptr;
    while (g_variant_iter_next(args.get(), "&s", &arg))
      l.args.emplace_back(arg);
    // The raise that follows uses the launch's token; it is spent after.
    activation->set(token);
    sink->on_launch(l);
    activation->clear();
  }

  // Takes the name back off the bus and stops answering calls.
  void drop_bus() noexcept {
    if (bus && export_id != 0)
      g_dbus_connection_unexport_action_group(bus.get(), export_id);
    export_id = 0;
    if (bus) {
      // Closing our own connection gives its names back; nothing waits for
      // the bus to acknowledge it.
      g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
      bus.reset();
    }
  }

  std::shared_ptr<activation_slot> activation;
  single_instance::handoff_sink* sink = nullptr;
  std::string identifier;
  bool remote = false;
  glib::gobject_ptr<GDBusConnection> bus;
  glib::gobject_ptr<GSimpleActionGroup> actions;
  glib::gobject_ptr<GSimpleAction> action;
  guint export_id = 0;
  std::deque<glib::signal_connection> connections;
  std::unique_ptr<bus_connect> early_connect;
};

bus_instance_channel::bus_instance_channel(std::shared_ptr<activation_slot> activation)
    : m_impl(std::make_unique<impl>(std::move(activation))) {}

bus_instance_channel::~bus_instance_channel() {
  close();
}

void bus_instance_channel::connect_early() {
  if (!m_impl->early_connect && !m_impl->bus)
    m_impl->early_connect = std::make_unique<bus_connect>();
}

single_instance::instance_role bus_instance_channel::claim(
    const single_instance::object_names& names, single_instance::handoff_sink& sink) {
  using single_instance::instance_role;
  if (!g_application_id_is_valid(names.identifier.c_str()))
    return instance_role::first;
  std::unique_ptr<bus_connect> attempt = std::move(m_impl->early_connect);
  if (!attempt)
    attempt = std::make_unique<bus_connect>();
  auto bus = attempt->finish();
  if (!bus) {
    run_unprotected(bus.error());
    return instance_role::first;
  }
  impl& me = *m_impl;
  me.identifier = names.identifier;
  me.bus = std::move(*bus);

  // The handoff action is on the bus before the name is asked for, so a
  // launch that finds the name finds the action too. Calls to it are
  // dispatched by the main loop (the main thread's default context).
  me.actions = glib::gobject_ptr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
  me.action = glib::gobject_ptr<GSimpleAction>::adopt(
      g_simple_action_new(kHandoffAction, G_VARIANT_TYPE(kHandoffType)));
  g_action_map_add_action(G_ACTION_MAP(me.actions.get()), G_ACTION(me.action.get()));
  const std::string path = application_object_path(me.identifier);
  glib::error_owner export_error;
  me.export_id = g_dbus_connection_export_action_group(
      me.bus.get(), path.c_str(), G_ACTION_GROUP(me.actions.get()), export_error.put());
  if (me.export_id == 0) {
    me.drop_bus();
    run_unprotected({"cannot offer the handoff on the session bus (" +
                     std::string(glib::message_of(export_error)) + ")"});
    return instance_role::first;
  }

  glib::error_owner e;
  const glib::unique_variant reply(g_dbus_connection_call_sync(
      me.bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", me.identifier.c_str(), kNameDoNotQueue),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, e.put()));
  if (!reply) {
    me.drop_bus();
    run_unprotected({"the session bus did not give out the name " + me.identifier + " (" +
                         glib::message_of(e) + ")",
                     g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) != FALSE});
    return instance_role::first;
  }
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  if (answer == kNameExists) {
    g_dbus_connection_unexport_action_group(me.bus.get(), me.export_id);
    me.export_id = 0;
    // The launch's arguments (sign-in codes among them) go only to a
    // process that runs this program; any other owner is passed over.
    if (auto reason = foreign_owner(me.bus.get(), me.identifier)) {
      me.drop_bus();
      run_unprotected({std::move(*reason)});
      return instance_role::first;
    }
    me.remote = true;
    return instance_role::second;
  }
  me.sink = &sink;
  me.connections.emplace_back(
      me.action.get(), g_signal_connect(me.action.get(), "activate",
                                        G_CALLBACK(glib::thunk<&impl::on_handoff>), m_impl.get()));
  return instance_role::first;
}

void bus_instance_channel::hand_over(const single_instance::launch& l) {
  if (!m_impl->remote || !m_impl->bus)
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
  GVariantBuilder parameter;
  g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&parameter, "v", handoff);
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  // Waits for the first instance to have handled the launch, or gives up
  // after the time-out (a first instance that is stopped or hangs).
  glib::error_owner e;
  const glib::unique_variant reply(g_dbus_connection_call_sync(
      m_impl->bus.get(), m_impl->identifier.c_str(),
      application_object_path(m_impl->identifier).c_str(), "org.gtk.Actions", "Activate",
      g_variant_new("(sava{sv})", kHandoffAction, &parameter, &platform), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandoffTimeoutMs, nullptr, e.put()));
}

void bus_instance_channel::close() noexcept {
  m_impl->sink = nullptr;
  m_impl->connections.clear();
  m_impl->drop_bus();
  m_impl->action.reset();
  m_impl->actions.reset();
  m_impl->remote = false;
}

}  // namespace quenfold::shell::linux_os
