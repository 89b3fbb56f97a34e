// The running application: windows, named events, facilities, the script
// bridge and the worker pool, on top of one backend. Everything here is used
// on the main thread unless a member says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/base/result.h"
#include "shell/core/app_config.h"
#include "shell/core/backend.h"
#include "shell/core/bridge_call.h"
#include "shell/core/facility.h"
#include "shell/core/weak_ref.h"
#include "shell/core/worker_pool.h"
#include "web/url.h"

namespace quenfold::shell {

class app;
class window_sink_impl;

struct window_options {
  std::string label;
  web::url url;  // remote content to load
  std::string title;
  logical_size inner{800, 600};
  size_limits limits;
  bool center = true;
  std::vector<std::string> scripts;  // the window's own top-level start-up scripts
  bool native_drag_drop = true;
};

class window {
 public:
  window(const window&) = delete;
  window& operator=(const window&) = delete;
  ~window();

  const std::string& label() const noexcept { return m_label; }
  // The address the window was created with.
  const web::url& created_with() const noexcept { return m_created_with; }
  result<void> navigate(const web::url& address);
  result<void> unminimize();
  result<void> show();
  result<void> set_focus();
  result<void> close();

 private:
  friend class app;
  friend class window_sink_impl;
  window(std::string label, web::url created_with);
  bool open() const noexcept { return m_native && !m_closed; }

  std::string m_label;
  web::url m_created_with;
  std::unique_ptr<native_window> m_native;
  bool m_closed = false;  // the backend reported the native window gone
  std::unique_ptr<window_sink_impl> m_sink;
};

using setup_hook = std::function<result<void>(app&)>;
using event_listener = std::function<void(std::string_view payload)>;

class app {
 public:
  app(const app&) = delete;
  app& operator=(const app&) = delete;
  ~app();

  const app_config& config() const noexcept { return m_config; }
  const std::string& bridge_key() const noexcept { return m_key; }
  bool engine_present() const { return m_backend->engine_present(); }

  result<window*> create_window(window_options options);
  window* find_window(std::string_view label) noexcept;

  // Named events between native listeners; emit() calls the listeners of
  // `name` synchronously, in the order they were registered.
  std::uint64_t listen(std::string name, event_listener listener);
  void unlisten(std::uint64_t id);
  void emit(std::string_view name, std::string_view payload);

  // Runs `task` on the main thread; callable from any thread.
  void post(std::function<void()> task);
  worker_pool& workers() noexcept { return *m_workers; }

  facility* find_facility(std::string_view name) noexcept;
  // The facility of type T, found under its own name T::kName; nullptr when
  // none was added or another type was added under that name.
  template <class T>
  T* facility_as() noexcept {
    return dynamic_cast<T*>(find_facility(T::kName));
  }

  // During the build only: end the process with `status` once the current
  // facility's initialisation returns (a second instance does this).
  void end_during_build(int status) noexcept { m_end_status = status; }

  // Runs the event loop; returns the exit status, or the setup hook's error.
  result<int> run();

 private:
  friend class builder;
  friend class window_sink_impl;
  class loop;
  app(std::string key, app_config config, std::unique_ptr<backend> be);

  void handle_bridge_request(window& source, bridge_request request, bridge_reply reply);
  // The policy and the command for a call whose body has been read; on the
  // main thread. `answer` posts the reply.
  void dispatch_bridge_call(call_context context, tl::expected<bridge_call, bridge_call_fault> call,
                            bridge_reply answer);
  // Who is calling: the window's labels and the engine-attested origin.
  call_context call_context_for(const window& source, std::string_view origin) const;
  void on_window_destroyed(window& w);
  std::string bridge_script() const;

  std::string m_key;
  app_config m_config;
  std::unique_ptr<backend> m_backend;
  std::vector<std::pair<std::string, std::unique_ptr<facility>>> m_facilities;
  setup_hook m_setup;
  std::map<std::string, std::unique_ptr<window>, std::less<>> m_windows;
  struct listener_entry {
    std::uint64_t id = 0;
    std::string event;
    event_listener call;
  };
  std::vector<listener_entry> m_listeners;
  std::uint64_t m_next_listener = 1;
  std::optional<int> m_end_status;
  std::optional<error> m_setup_error;
  weak_anchor<app> m_weak{*this};          // posted tasks run only while the app lives
  std::unique_ptr<worker_pool> m_workers;  // last: joined first on destruction
};

// The outcome of a build: a runnable application, or a status with which the
// process must end now (a second instance handed over and is done).
struct build_outcome {
  std::unique_ptr<app> application;
  std::optional<int> end_status;
};

class builder {
 public:
  // Fails only when the OS random generator cannot produce the bridge key.
  static result<builder> create();

  // Adds a facility; one with the same name is replaced in its place.
  builder& add_facility(std::string name, std::unique_ptr<facility> f);
  // Adds a facility under its own name, T::kName.
  template <class T>
  builder& add_facility(std::unique_ptr<T> f) {
    return add_facility(std::string(T::kName), std::move(f));
  }
  builder& setup(setup_hook hook);
  const std::string& bridge_key() const noexcept { return m_key; }

  // Creates the loop on this thread, then initialises the facilities in the
  // order they were added. An error names the failing facility.
  result<build_outcome> build(app_config config, std::unique_ptr<backend> be);

 private:
  explicit builder(std::string key) : m_key(std::move(key)) {}
  std::string m_key;
  std::vector<std::pair<std::string, std::unique_ptr<facility>>> m_facilities;
  setup_hook m_setup = [](app&) -> result<void> { return {}; };
};

// The 20-character Z85 text of 16 fresh random bytes.
result<std::string> make_bridge_key();

}  // namespace quenfold::shell
