// An LD_PRELOAD interposer for the start-up benchmark. It time-stamps, on
// CLOCK_MONOTONIC, the entry to main and the first request to the engine to
// load an address, and how long the toolkit and engine calls made before that
// request took (among them the program's own `dlopen` calls: loading a backend
// library runs the dynamic loader over the toolkit and the engine, work that a
// program linked with them does before main; and the main thread's waits in
// `poll`, time spent blocked rather than working), and every EGL display,
// initialisation and context call made before it (on any thread) with how many
// threads the process had then, and writes one JSON line to
// $QUENFOLD_BENCH_PROBE_OUT. The process start comes from
// $QUENFOLD_BENCH_EXEC_NS, set by quenfold_bench_exec right before it executes
// the program. Nothing of this is in the shipped binary; the calls are
// forwarded unchanged.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using gtype = std::size_t;  // GType

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

template <class Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The timeline of one process. Only the main thread's calls before the load
// request are kept, outermost calls only (the engine's own calls into the
// toolkit count towards the call that made them).
struct timeline {
  std::int64_t main_ns = 0;
  bool loaded = false;
  int depth = 0;
  std::string calls;  // JSON array body
  std::int64_t in_calls_ns = 0;
  std::string gl;  // JSON array body: [name, start, end, on main thread]
};
timeline g_timeline;

class timed_call {
 public:
  // Only the main thread's calls are timed, and only they count towards its
  // call depth: every thread polls, and the toolkit loads modules on others.
  explicit timed_call(const char* name)
      : m_name(name), m_start(now_ns()), m_main(gettid() == getpid()) {
    if (!m_main)
      return;
    m_outer = !g_timeline.loaded && g_timeline.depth == 0;
    ++g_timeline.depth;
  }
  ~timed_call() {
    if (!m_main)
      return;
    --g_timeline.depth;
    if (!m_outer)
      return;
    const std::int64_t end = now_ns();
    g_timeline.in_calls_ns += end - m_start;
    char entry[160];
    std::snprintf(entry, sizeof entry, "%s[\"%s\",%lld,%lld]", g_timeline.calls.empty() ? "" : ",",
                  m_name, static_cast<long long>(m_start), static_cast<long long>(end));
    g_timeline.calls += entry;
  }
  timed_call(const timed_call&) = delete;
  timed_call& operator=(const timed_call&) = delete;

 private:
  const char* m_name;
  std::int64_t m_start;
  bool m_main;
  bool m_outer = false;
};

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* c = text; c != nullptr && *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') {
      out += '\\';
      out += *c;
    } else if (static_cast<unsigned char>(*c) < 0x20) {
      out += ' ';
    } else {
      out += *c;
    }
  }
  return out + '"';
}

void append_line(const std::string& line) {
  const char* path = std::getenv("QUENFOLD_BENCH_PROBE_OUT");
  if (path == nullptr)
    return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
  close(fd);
}

// Records one EGL call: those before the load request go into the process's
// record, and every one (in any process the program starts too, since they
// inherit the probe) gets a line of its own as it ends.
std::mutex g_gl_mutex;

class gl_call {
 public:
  explicit gl_call(const char* name) : m_name(name), m_start(now_ns()) {}
  ~gl_call() {
    char entry[160];
    std::snprintf(entry, sizeof entry, "[\"%s\",%lld,%lld,%s]", m_name,
                  static_cast<long long>(m_start), static_cast<long long>(now_ns()),
                  gettid() == getpid() ? "true" : "false");
    append_line("{\"pid\":" + std::to_string(getpid()) + ",\"egl\":" + entry + "}\n");
    const std::lock_guard<std::mutex> lock(g_gl_mutex);
    if (!g_timeline.loaded)
      g_timeline.gl += (g_timeline.gl.empty() ? "" : ",") + std::string(entry);
  }
  gl_call(const gl_call&) = delete;
  gl_call& operator=(const gl_call&) = delete;

 private:
  const char* m_name;
  std::int64_t m_start;
};

// A blocking call worth seeing in the engine's processes (display
// connection, session-bus and accessibility calls): a line of its own with
// where it ran, when it began and ended.
class span_call {
 public:
  explicit span_call(std::string name) : m_name(std::move(name)), m_start(now_ns()) {}
  ~span_call() {
    append_line("{\"pid\":" + std::to_string(getpid()) + ",\"span\":[" +
                json_string(m_name.c_str()) + "," + std::to_string(m_start) + "," +
                std::to_string(now_ns()) + "," + (gettid() == getpid() ? "true" : "false") +
                "]}\n");
  }
  span_call(const span_call&) = delete;
  span_call& operator=(const span_call&) = delete;

 private:
  std::string m_name;
  std::int64_t m_start;
};

int thread_count() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
  }
  return count;
}

void write_record(std::int64_t load_ns, const char* uri) {
  const char* exec = std::getenv("QUENFOLD_BENCH_EXEC_NS");
  std::string gl;
  {
    const std::lock_guard<std::mutex> lock(g_gl_mutex);
    g_timeline.loaded = true;
    gl = g_timeline.gl;
  }
  append_line("{\"pid\":" + std::to_string(getpid()) +
              ",\"exec\":" + (exec != nullptr ? std::string(exec) : "null") + ",\"main\":" +
              std::to_string(g_timeline.main_ns) + ",\"load\":" + std::to_string(load_ns) +
              ",\"in_calls\":" + std::to_string(g_timeline.in_calls_ns) +
              ",\"uri\":" + json_string(uri) + ",\"calls\":[" + g_timeline.calls + "],\"gl\":[" +
              gl + "],\"threads\":" + std::to_string(thread_count()) + "}\n");
}

using main_fn = int (*)(int, char**, char**);
main_fn g_real_main = nullptr;

// Every process that loads the probe (the program and the engine's processes,
// which inherit it) stamps its entry to main, so the harness can lay out what
// happens between the load request and its arrival at the service.
int stamped_main(int argc, char** argv, char** envp) {
  g_timeline.main_ns = now_ns();
  append_line("{\"pid\":" + std::to_string(getpid()) + ",\"ppid\":" + std::to_string(getppid()) +
              ",\"process\":" + json_string(argc > 0 ? argv[0] : "") +
              ",\"main\":" + std::to_string(g_timeline.main_ns) + "}\n");
  return g_real_main(argc, argv, envp);
}

}  // namespace

extern "C" {

// The interposed entry points, declared with opaque pointers so the probe
// needs none of the toolkit's headers.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the C library's symbol that is interposed
int __libc_start_main(main_fn main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtld_fini)(), void* stack_end);
void webkit_web_view_load_uri(void* view, const char* uri);
int gtk_init_check(int* argc, char*** argv);
int g_main_context_iteration(void* context, int may_block);
void* g_dbus_connection_call_sync(void* connection, const char* bus_name, const char* object_path,
                                  const char* interface_name, const char* method_name,
                                  void* parameters, const void* reply_type, int flags,
                                  int timeout_msec, void* cancellable, void** error);
void* webkit_web_context_new_with_website_data_manager(void* manager);
void* gtk_window_new(int type);
void gtk_widget_show_all(void* widget);
void gtk_widget_realize(void* widget);
void gtk_window_present(void* window);
void* webkit_web_view_new();
void* g_object_new(gtype type, const char* first_property, ...);
void* webkit_website_data_manager_new(const char* first_option, ...);
void* webkit_website_data_manager_get_cookie_manager(void* manager);
void webkit_cookie_manager_set_persistent_storage(void* manager, const char* file, int storage);
void gtk_widget_show(void* widget);
void gtk_container_add(void* container, void* widget);
void gtk_window_present_with_time(void* window, std::uint32_t time);
int poll(pollfd* fds, nfds_t count, int timeout);
void* XOpenDisplay(const char* name);
void* dbus_connection_send_with_reply_and_block(void* connection, void* message, int timeout,
                                                void* error);
void* g_bus_get_sync(int bus_type, void* cancellable, void** error);

// The C library's entry calls main through this; the wrapper stamps it.
int __libc_start_main(main_fn main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtld_fini)(), void* stack_end) {
  using start_fn = int (*)(main_fn, int, char**, void (*)(), void (*)(), void (*)(), void*);
  g_real_main = main;
  return next<start_fn>("__libc_start_main")(&stamped_main, argc, argv, init, fini, rtld_fini,
                                             stack_end);
}

void webkit_web_view_load_uri(void* view, const char* uri) {
  if (!g_timeline.loaded && gettid() == getpid()) {
    write_record(now_ns(), uri);
  }
  next<void (*)(void*, const char*)>("webkit_web_view_load_uri")(view, uri);
}

int gtk_init_check(int* argc, char*** argv) {
  const timed_call t("gtk_init_check");
  return next<int (*)(int*, char***)>("gtk_init_check")(argc, argv);
}

// The single-instance claim on the session bus: the wait for the connection
// (the main thread iterates no other context before the load) and the calls
// made on it.
int g_main_context_iteration(void* context, int may_block) {
  const timed_call t("g_main_context_iteration");
  return next<int (*)(void*, int)>("g_main_context_iteration")(context, may_block);
}

void* g_dbus_connection_call_sync(void* connection, const char* bus_name, const char* object_path,
                                  const char* interface_name, const char* method_name,
                                  void* parameters, const void* reply_type, int flags,
                                  int timeout_msec, void* cancellable, void** error) {
  const timed_call t("g_dbus_connection_call_sync");
  const span_call span(std::string("g_dbus_connection_call_sync ") +
                       (interface_name != nullptr ? interface_name : "") + "." +
                       (method_name != nullptr ? method_name : ""));
  using call_fn = void* (*)(void*, const char*, const char*, const char*, const char*, void*,
                            const void*, int, int, void*, void**);
  return next<call_fn>("g_dbus_connection_call_sync")(
      connection, bus_name, object_path, interface_name, method_name, parameters, reply_type, flags,
      timeout_msec, cancellable, error);
}

// Libraries the program loads itself after main (a backend library and,
// through its dependencies, the toolkit and the engine). The call is forwarded
// from here, so a name without a slash is searched for without the calling
// library's run path; the programs measured load theirs by full path.
void* dlopen(const char* file, int mode) noexcept {
  static const auto real = next<void* (*)(const char*, int)>("dlopen");
  if (g_timeline.main_ns == 0)
    return real(file, mode);
  const timed_call t("dlopen");
  return real(file, mode);
}

void* webkit_web_context_new_with_website_data_manager(void* manager) {
  const timed_call t("webkit_web_context_new_with_website_data_manager");
  return next<void* (*)(void*)>("webkit_web_context_new_with_website_data_manager")(manager);
}

void* gtk_window_new(int type) {
  const timed_call t("gtk_window_new");
  return next<void* (*)(int)>("gtk_window_new")(type);
}

void gtk_widget_show_all(void* widget) {
  const timed_call t("gtk_widget_show_all");
  next<void (*)(void*)>("gtk_widget_show_all")(widget);
}

void gtk_widget_realize(void* widget) {
  const timed_call t("gtk_widget_realize");
  next<void (*)(void*)>("gtk_widget_realize")(widget);
}

void gtk_window_present(void* window) {
  const timed_call t("gtk_window_present");
  next<void (*)(void*)>("gtk_window_present")(window);
}

// Engine and toolkit calls that set up the data manager's cookie store and
// put the window on screen: engine work whichever program makes them.
void* webkit_website_data_manager_get_cookie_manager(void* manager) {
  const timed_call t("webkit_website_data_manager_get_cookie_manager");
  return next<void* (*)(void*)>("webkit_website_data_manager_get_cookie_manager")(manager);
}

void webkit_cookie_manager_set_persistent_storage(void* manager, const char* file, int storage) {
  const timed_call t("webkit_cookie_manager_set_persistent_storage");
  next<void (*)(void*, const char*, int)>("webkit_cookie_manager_set_persistent_storage")(
      manager, file, storage);
}

void gtk_widget_show(void* widget) {
  const timed_call t("gtk_widget_show");
  next<void (*)(void*)>("gtk_widget_show")(widget);
}

void gtk_container_add(void* container, void* widget) {
  const timed_call t("gtk_container_add");
  next<void (*)(void*, void*)>("gtk_container_add")(container, widget);
}

void gtk_window_present_with_time(void* window, std::uint32_t time) {
  const timed_call t("gtk_window_present_with_time");
  next<void (*)(void*, std::uint32_t)>("gtk_window_present_with_time")(window, time);
}

// The main loop waiting for events (a window's first frame, a bus reply):
// time the program spends blocked, not working.
int poll(pollfd* fds, nfds_t count, int timeout) {
  static const auto real = next<int (*)(pollfd*, nfds_t, int)>("poll");
  if (g_timeline.main_ns == 0)
    return real(fds, count, timeout);
  const timed_call t("poll");
  return real(fds, count, timeout);
}

void* webkit_web_view_new() {
  const timed_call t("webkit_web_view_new");
  return next<void* (*)()>("webkit_web_view_new")();
}

// The variadic constructors are forwarded through their va_list forms.
void* g_object_new(gtype type, const char* first_property, ...) {
  static const auto type_name = next<const char* (*)(gtype)>("g_type_name");
  static const auto real = next<void* (*)(gtype, const char*, va_list)>("g_object_new_valist");
  const char* name = type_name(type);
  const bool engine = name != nullptr && std::strncmp(name, "WebKit", 6) == 0;
  va_list args;
  va_start(args, first_property);
  void* object = nullptr;
  if (engine) {
    const timed_call t("g_object_new(WebKit)");
    object = real(type, first_property, args);
  } else {
    object = real(type, first_property, args);
  }
  va_end(args);
  return object;
}

void* webkit_website_data_manager_new(const char* first_option, ...) {
  static const auto get_type = next<gtype (*)()>("webkit_website_data_manager_get_type");
  static const auto real = next<void* (*)(gtype, const char*, va_list)>("g_object_new_valist");
  const timed_call t("webkit_website_data_manager_new");
  va_list args;
  va_start(args, first_option);
  void* manager = real(get_type(), first_option, args);
  va_end(args);
  return manager;
}

// EGL: where the engine sets up GL before it was asked to load anything.
// The engine reaches EGL through a dispatch library that looks the entry
// points up with dlsym, so they are wrapped where dlsym hands them out.
}  // extern "C"

namespace {

using egl_initialize_fn = unsigned (*)(void*, int*, int*);
using egl_create_context_fn = void* (*)(void*, void*, void*, const int*);
using egl_get_display_fn = void* (*)(unsigned, void*, const void*);
egl_initialize_fn g_egl_initialize = nullptr;
egl_create_context_fn g_egl_create_context = nullptr;
egl_get_display_fn g_egl_get_platform_display = nullptr;
egl_get_display_fn g_egl_get_platform_display_ext = nullptr;

unsigned traced_egl_initialize(void* display, int* major, int* minor) {
  const gl_call t("eglInitialize");
  return g_egl_initialize(display, major, minor);
}

void* traced_egl_create_context(void* display, void* config, void* share, const int* attributes) {
  const gl_call t("eglCreateContext");
  return g_egl_create_context(display, config, share, attributes);
}

void* traced_egl_get_platform_display(unsigned platform, void* native, const void* attributes) {
  const gl_call t("eglGetPlatformDisplay");
  return g_egl_get_platform_display(platform, native, attributes);
}

void* traced_egl_get_platform_display_ext(unsigned platform, void* native, const void* attributes) {
  const gl_call t("eglGetPlatformDisplayEXT");
  return g_egl_get_platform_display_ext(platform, native, attributes);
}

template <class Fn>
void* wrap(void* real, Fn& slot, Fn traced) {
  slot = reinterpret_cast<Fn>(real);
  return reinterpret_cast<void*>(traced);
}

}  // namespace

extern "C" {

void* dlsym(void* handle, const char* name) noexcept {
  static const auto real =
      reinterpret_cast<void* (*)(void*, const char*)>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34"));
  void* symbol = real(handle, name);
  if (symbol == nullptr || std::strncmp(name, "egl", 3) != 0)
    return symbol;
  if (std::strcmp(name, "eglInitialize") == 0)
    return wrap(symbol, g_egl_initialize, &traced_egl_initialize);
  if (std::strcmp(name, "eglCreateContext") == 0)
    return wrap(symbol, g_egl_create_context, &traced_egl_create_context);
  if (std::strcmp(name, "eglGetPlatformDisplay") == 0)
    return wrap(symbol, g_egl_get_platform_display, &traced_egl_get_platform_display);
  if (std::strcmp(name, "eglGetPlatformDisplayEXT") == 0)
    return wrap(symbol, g_egl_get_platform_display_ext, &traced_egl_get_platform_display_ext);
  return symbol;
}

// Blocking calls the engine's processes make while they start.
void* XOpenDisplay(const char* name) {
  const span_call t("XOpenDisplay");
  return next<void* (*)(const char*)>("XOpenDisplay")(name);
}

void* dbus_connection_send_with_reply_and_block(void* connection, void* message, int timeout,
                                                void* error) {
  static const auto member = next<const char* (*)(void*)>("dbus_message_get_member");
  const char* name = member != nullptr ? member(message) : nullptr;
  const span_call t(std::string("dbus_connection_send_with_reply_and_block ") +
                    (name != nullptr ? name : ""));
  return next<void* (*)(void*, void*, int, void*)>("dbus_connection_send_with_reply_and_block")(
      connection, message, timeout, error);
}

void* g_bus_get_sync(int bus_type, void* cancellable, void** error) {
  const span_call t("g_bus_get_sync");
  return next<void* (*)(int, void*, void**)>("g_bus_get_sync")(bus_type, cancellable, error);
}

}  // extern "C"
