// The backend the executable hands to the core on Linux: it creates no GTK
// state and loads no engine until the build has decided that this process
// runs (prepare_to_run). Only then is the GTK + WebKitGTK backend library
// loaded, from a path fixed relative to the executable, and every call goes
// to the backend it makes. A later launch that hands over to the running
// instance therefore ends having mapped GLib and GIO only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/base/owner.h"
#include "shell/core/backend.h"
#include "shell/linux/backend_options.h"

namespace quenfold::shell::linux_os {

// The backend library's absolute path for the running executable
// (/proc/self/exe), never searched for in the current directory or the
// loader's search path; empty when the executable's own path is unknown.
std::string backend_library_path();

// A handle of dlopen. The library is loaded with its symbols bound lazily,
// as for a linked program (a missing library still fails the load), and is
// never unmapped, because the engine keeps threads and exit handlers of its
// own for the life of the process; the handle is still released when its
// owner goes.
void close_library(void* handle) noexcept;
using library_handle = unique_handle<void*, &close_library>;

// Opens the library at the absolute `path`.
result<library_handle> open_library(const std::string& path);

class deferred_backend final : public backend {
 public:
  // `library` is the backend library's path (backend_library_path() in the
  // program); `options` go to the backend it makes.
  deferred_backend(std::string library, backend_options options);
  ~deferred_backend() override;
  deferred_backend(const deferred_backend&) = delete;
  deferred_backend& operator=(const deferred_backend&) = delete;

  // Records the configuration for the loaded backend's own create_loop.
  result<void> create_loop(const app_config& config) override;
  // Loads the library, makes its backend and creates that backend's loop;
  // tasks posted and a quit asked for before then are handed on in order.
  result<void> prepare_to_run() override;
  // False until the library is loaded; then the loaded backend's flag.
  bool engine_present() const override;
  std::string local_origin() const override;
  std::string bridge_transport_script() const override;
  result<std::unique_ptr<native_window>> create_window(const native_window_params& params,
                                                       window_sink& sink) override;
  int run(loop_sink& sink) override;
  void post(std::function<void()> task) override;
  void quit(int status) override;

 private:
  std::string m_library_path;
  backend_options m_options;
  std::optional<app_config> m_config;
  // Declared before the backend it made: the backend is destroyed first.
  library_handle m_library;
  std::unique_ptr<backend> m_loaded;
  // Guards m_loaded's publication and what waits for it (post() is called
  // from any thread).
  mutable std::mutex m_mutex;
  std::vector<std::function<void()>> m_early_tasks;
  std::optional<int> m_early_quit;
};

}  // namespace quenfold::shell::linux_os
