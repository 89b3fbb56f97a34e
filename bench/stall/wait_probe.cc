// An LD_PRELOAD interposer that shows what the engine's processes wait for
// while they start. It wraps the engine's two blocking primitives, which the
// engine library imports from the JavaScript library (so they can be
// interposed): the binary semaphore a thread blocks on while it waits for a
// synchronous reply, and the parking lot under every condition variable (a
// wait for one message with a time-out among them). A wait that lasted long,
// or a timed wait on the main thread, gets one JSON line in
// $QUENFOLD_STALL_OUT with its thread, start, end, time-out and call stack
// (library and offset; the engine ships no symbols for its own code). It also
// records when the toolkit realises, maps, sizes and draws the engine's view,
// and with QUENFOLD_STALL_IO=1 every write and read on the engine's socket
// pairs (time, thread, size, first bytes), so the messages around a wait can
// be lined up between the processes. Nothing of this is in the shipped
// program; every call is forwarded unchanged.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// WTF::TimeWithDynamicClockType: a value in seconds and the clock it is on.
struct dynamic_time {
  double seconds;
  int clock;
};

// WTF::ParkingLot::ParkResult.
struct park_result {
  bool was_unparked;
  std::intptr_t token;
};

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// The C library's own dlsym: another preloaded probe may wrap dlsym, and
// RTLD_NEXT through its wrapper would be relative to that probe, not this one.
template <class Fn>
Fn next(const char* name) {
  static const auto real =
      reinterpret_cast<void* (*)(void*, const char*)>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34"));
  return reinterpret_cast<Fn>(real(RTLD_NEXT, name));
}

void append_line(const std::string& line) {
  const char* path = std::getenv("QUENFOLD_STALL_OUT");
  if (path == nullptr)
    return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
  close(fd);
}

// A thread inside the probe's own bookkeeping (formatting calls malloc,
// which can take a lock) must not record again.
thread_local bool t_inside = false;

std::string thread_name() {
  char name[17] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  std::string out;
  for (const char* c = name; *c != '\0'; ++c)
    out += (*c == '"' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20) ? '_' : *c;
  return out;
}

// The caller's stack as ["library+0xoffset symbol", ...], from the frame
// above the probe.
std::string stack() {
  void* frames[24];
  const int count = backtrace(frames, 24);
  std::string out;
  for (int i = 2; i < count; ++i) {
    Dl_info info{};
    char entry[256];
    if (dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr) {
      const char* base = std::strrchr(info.dli_fname, '/');
      base = base != nullptr ? base + 1 : info.dli_fname;
      const auto offset = reinterpret_cast<std::uintptr_t>(frames[i]) -
                          reinterpret_cast<std::uintptr_t>(info.dli_fbase);
      std::snprintf(entry, sizeof entry, "%s\"%s+0x%lx %s\"", out.empty() ? "" : ",", base,
                    static_cast<unsigned long>(offset),
                    info.dli_sname != nullptr ? info.dli_sname : "?");
    } else {
      std::snprintf(entry, sizeof entry, "%s\"%p\"", out.empty() ? "" : ",", frames[i]);
    }
    out += entry;
  }
  return out;
}

// The time-out of a wait, in ms from now; -1 for none. Read after the wait
// (so that waits not recorded cost no clock call) and taken back to its start.
double timeout_ms(const dynamic_time* until) {
  if (until == nullptr || std::isinf(until->seconds))
    return -1;
  using now_fn = dynamic_time (*)(const dynamic_time*);
  static const auto now = next<now_fn>("_ZNK3WTF24TimeWithDynamicClockType16nowWithSameClockEv");
  if (now == nullptr)
    return -2;
  return (until->seconds - now(until).seconds) * 1000;
}

void record_wait(const char* kind, std::int64_t begin, const dynamic_time* until, bool result) {
  const std::int64_t end = now_ns();
  const bool main_thread = gettid() == getpid();
  const double lasted_ms = static_cast<double>(end - begin) / 1e6;
  // Long waits anywhere; on the main thread also ones that blocked a frame's
  // worth.
  if (lasted_ms < 100 && !(main_thread && lasted_ms >= 5))
    return;
  double timeout = timeout_ms(until);
  if (timeout != -1)
    timeout += static_cast<double>(now_ns() - begin) / 1e6;
  char head[320];
  std::snprintf(head, sizeof head,
                "{\"pid\":%d,\"tid\":%d,\"main\":%s,\"wait\":\"%s\",\"begin\":%lld,\"end\":%lld,"
                "\"timeout_ms\":%.1f,\"result\":%s,\"thread\":\"",
                getpid(), gettid(), main_thread ? "true" : "false", kind,
                static_cast<long long>(begin), static_cast<long long>(end), timeout,
                result ? "true" : "false");
  append_line(head + thread_name() + "\",\"stack\":[" + stack() + "]}\n");
}

// Socket traffic: every write or read of a whole message on a local socket.
// Only with QUENFOLD_STALL_IO=1: each costs a system call.
void record_io(const char* kind, int fd, const msghdr* message, ssize_t bytes) {
  static const bool wanted = [] {
    const char* value = std::getenv("QUENFOLD_STALL_IO");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  if (!wanted || bytes <= 0 || message == nullptr || message->msg_iovlen == 0)
    return;
  // The engine's own channels are socket pairs: a local socket whose peer
  // has no name (the display and the session bus have one).
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.ss_family != AF_UNIX || length > sizeof(sa_family_t))
    return;
  std::string head;
  const auto* data = static_cast<const unsigned char*>(message->msg_iov[0].iov_base);
  const std::size_t shown = std::min<std::size_t>(
      48, std::min<std::size_t>(message->msg_iov[0].iov_len, static_cast<std::size_t>(bytes)));
  for (std::size_t i = 0; i < shown; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", data[i]);
    head += hex;
  }
  char line[512];
  std::snprintf(line, sizeof line,
                "{\"pid\":%d,\"tid\":%d,\"io\":\"%s\",\"fd\":%d,\"at\":%lld,\"bytes\":%zd,"
                "\"fds\":%s,\"head\":\"%s\"}\n",
                getpid(), gettid(), kind, fd, static_cast<long long>(now_ns()), bytes,
                message->msg_controllen > 0 ? "true" : "false", head.c_str());
  append_line(line);
}

class guard {
 public:
  guard() : m_outer(!t_inside) { t_inside = true; }
  ~guard() {
    if (m_outer)
      t_inside = false;
  }
  guard(const guard&) = delete;
  guard& operator=(const guard&) = delete;
  [[nodiscard]] bool outer() const { return m_outer; }

 private:
  bool m_outer;
};

// The toolkit drawing the engine's view and giving it its size: when the
// view is drawn or sized relative to the web process's start matters.
using gtype = std::size_t;

bool is_engine_widget(void* widget) {
  static const auto type_name = next<const char* (*)(gtype)>("g_type_name");
  if (widget == nullptr || type_name == nullptr)
    return false;
  // GTypeInstance: its class first, whose first member is the type.
  const gtype type = **static_cast<gtype**>(widget);
  const char* name = type_name(type);
  return name != nullptr && std::strncmp(name, "WebKit", 6) == 0;
}

void record_span(const char* name, std::int64_t begin, const std::string& extra) {
  char line[256];
  std::snprintf(line, sizeof line,
                "{\"pid\":%d,\"tid\":%d,\"gtk\":\"%s\",\"begin\":%lld,\"end\":%lld%s}\n", getpid(),
                gettid(), name, static_cast<long long>(begin), static_cast<long long>(now_ns()),
                extra.c_str());
  append_line(line);
}

// The toolkit binds its own calls directly, so the view's drawing and sizing
// are seen through emission hooks on the widget signals, installed once the
// toolkit is initialised: the moment each begins.
struct gvalue {
  gtype type;
  std::uint64_t data[2];
};

// The toolkit calls a widget's draw and size-allocate handlers directly while
// no handler is connected, so each engine widget gets handlers of its own
// (which only record) when it is realised.
std::string widget_field(void* widget) {
  char field[64];
  std::snprintf(field, sizeof field, ",\"widget\":\"%p\"", widget);
  return field;
}

int on_draw(void* widget, void* /*cr*/, void* /*data*/) {
  record_span("draw", now_ns(), widget_field(widget));
  return 0;
}

void on_size_allocate(void* widget, const int* area, void* /*data*/) {
  record_span("size-allocate", now_ns(),
              widget_field(widget) + (area != nullptr ? ",\"size\":[" + std::to_string(area[2]) +
                                                            "," + std::to_string(area[3]) + "]"
                                                      : std::string()));
}

int on_widget_signal(void* /*hint*/, unsigned count, const gvalue* values, void* data) {
  static const auto peek = next<void* (*)(const gvalue*)>("g_value_peek_pointer");
  static const auto connect = next<unsigned long (*)(void*, const char*, void*, void*, void*, int)>(
      "g_signal_connect_data");
  if (count == 0 || peek == nullptr)
    return 1;
  void* widget = peek(&values[0]);
  if (!is_engine_widget(widget))
    return 1;
  const char* name = static_cast<const char*>(data);
  record_span(name, now_ns(), widget_field(widget));
  if (std::strcmp(name, "realize") == 0 && connect != nullptr) {
    connect(widget, "draw", reinterpret_cast<void*>(&on_draw), nullptr, nullptr, 0);
    connect(widget, "size-allocate", reinterpret_cast<void*>(&on_size_allocate), nullptr, nullptr,
            0);
  }
  return 1;
}

}  // namespace

extern "C" {

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): the
// engine's mangled names are what is interposed.
bool _ZN3WTF15BinarySemaphore9waitUntilERKNS_24TimeWithDynamicClockTypeE(void* self,
                                                                         const dynamic_time* t);
park_result
_ZN3WTF10ParkingLot21parkConditionallyImplEPKvRKNS_12ScopedLambdaIFbvEEERKNS3_IFvvEEERKNS_24TimeWithDynamicClockTypeE(
    const void* address, const void* validation, const void* before_sleep, const dynamic_time* t);
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
int gtk_init_check(int* argc, char*** argv);
ssize_t sendmsg(int fd, const msghdr* message, int flags);
ssize_t recvmsg(int fd, msghdr* message, int flags);

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): the
// engine's mangled names are what is interposed.

// bool WTF::BinarySemaphore::waitUntil(const TimeWithDynamicClockType&)
bool _ZN3WTF15BinarySemaphore9waitUntilERKNS_24TimeWithDynamicClockTypeE(void* self,
                                                                         const dynamic_time* t) {
  using fn = bool (*)(void*, const dynamic_time*);
  static const auto real =
      next<fn>("_ZN3WTF15BinarySemaphore9waitUntilERKNS_24TimeWithDynamicClockTypeE");
  const guard g;
  if (!g.outer())
    return real(self, t);
  const std::int64_t begin = now_ns();
  const bool result = real(self, t);
  record_wait("semaphore", begin, t, result);
  return result;
}

// ParkResult WTF::ParkingLot::parkConditionallyImpl(const void*, validation,
//     before sleep, const TimeWithDynamicClockType&)
park_result
_ZN3WTF10ParkingLot21parkConditionallyImplEPKvRKNS_12ScopedLambdaIFbvEEERKNS3_IFvvEEERKNS_24TimeWithDynamicClockTypeE(
    const void* address, const void* validation, const void* before_sleep, const dynamic_time* t) {
  using fn = park_result (*)(const void*, const void*, const void*, const dynamic_time*);
  static const auto real = next<fn>(
      "_ZN3WTF10ParkingLot21parkConditionallyImplEPKvRKNS_12ScopedLambdaIFbvEEERKNS3_"
      "IFvvEEERKNS_24TimeWithDynamicClockTypeE");
  const guard g;
  if (!g.outer())
    return real(address, validation, before_sleep, t);
  const std::int64_t begin = now_ns();
  const park_result result = real(address, validation, before_sleep, t);
  record_wait("park", begin, t, result.was_unparked);
  return result;
}

// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

int gtk_init_check(int* argc, char*** argv) {
  static const auto real = next<int (*)(int*, char***)>("gtk_init_check");
  const int ok = real(argc, argv);
  static bool hooked = false;  // the engine initialises the toolkit again
  if (ok == 0 || hooked)
    return ok;
  hooked = true;
  const auto widget_type = next<gtype (*)()>("gtk_widget_get_type");
  const auto lookup = next<unsigned (*)(const char*, gtype)>("g_signal_lookup");
  using hook_fn = int (*)(void*, unsigned, const gvalue*, void*);
  const auto add_hook =
      next<unsigned long (*)(unsigned, unsigned, hook_fn, void*, void (*)(void*))>(
          "g_signal_add_emission_hook");
  if (widget_type == nullptr || lookup == nullptr || add_hook == nullptr)
    return ok;
  static const char* const signals[] = {"map", "realize"};
  for (const char* name : signals) {
    if (const unsigned id = lookup(name, widget_type()); id != 0)
      add_hook(id, 0, &on_widget_signal, const_cast<char*>(name), nullptr);
  }
  return ok;
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  static const auto real = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  const ssize_t bytes = real(fd, message, flags);
  const guard g;
  if (g.outer())
    record_io("send", fd, message, bytes);
  return bytes;
}

ssize_t recvmsg(int fd, msghdr* message, int flags) {
  static const auto real = next<ssize_t (*)(int, msghdr*, int)>("recvmsg");
  const ssize_t bytes = real(fd, message, flags);
  const guard g;
  if (g.outer())
    record_io("recv", fd, message, bytes);
  return bytes;
}

}  // extern "C"
