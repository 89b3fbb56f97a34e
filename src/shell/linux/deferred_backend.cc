#include "shell/linux/deferred_backend.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "shell/linux/backend_library.h"

namespace quenfold::shell::linux_os {

std::string backend_library_path() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.is_absolute())
    return {};
  return (executable.parent_path() / kBackendLibrary).lexically_normal().string();
}

// --- the library ------------------------------------------------------------

void close_library(void* handle) noexcept {
  dlclose(handle);
}

result<library_handle> open_library(const std::string& path) {
  // A path without a slash would be searched for; the caller's is absolute.
  if (path.empty() || path.front() != '/')
    return fail("the window backend's path is unknown (the executable's own path cannot be read)");
  dlerror();
  // Global, as if the executable were linked with it: modules that GTK, GIO
  // or the engine load later, and interposers, find its libraries' symbols.
  // Lazy, as for a linked program: binding every function of the toolkit and
  // the engine up front costs about 10 ms at each start. A missing library
  // still fails here, with the loader's message.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail("cannot load the window backend (" + std::string(why != nullptr ? why : path) +
                ")");
  }
  return library_handle(handle);
}

// --- deferred_backend -------------------------------------------------------

deferred_backend::deferred_backend(std::string library, backend_options options)
    : m_library_path(std::move(library)), m_options(std::move(options)) {}

deferred_backend::~deferred_backend() = default;

result<void> deferred_backend::create_loop(const app_config& config) {
  m_config = config;
  return {};
}

result<void> deferred_backend::prepare_to_run() {
  if (m_loaded)
    return {};
  if (!m_config)
    return fail("the window backend was asked to run before its event loop was created");
  auto library = open_library(m_library_path);
  if (!library)
    return tl::unexpected(std::move(library.error()));
  const auto entry = reinterpret_cast<backend_entry>(dlsym(library->get(), kBackendEntry));
  if (entry == nullptr) {
    return fail("cannot load the window backend (" + m_library_path + " has no entry `" +
                kBackendEntry + "`)");
  }
  std::unique_ptr<backend> made(entry(&m_options));
  if (!made)
    return fail("cannot load the window backend (" + m_library_path + " made no backend)");
  if (auto loop = made->create_loop(*m_config); !loop)
    return fail("failed to create the event loop: " + loop.error().message);
  m_config.reset();

  m_library = std::move(*library);
  // Under the lock, so that a task posted meanwhile from another thread
  // queues behind the early ones.
  std::lock_guard lock(m_mutex);
  m_loaded = std::move(made);
  for (auto& task : std::exchange(m_early_tasks, {}))
    m_loaded->post(std::move(task));
  if (m_early_quit)
    m_loaded->quit(*m_early_quit);
  return {};
}

bool deferred_backend::engine_present() const {
  return m_loaded && m_loaded->engine_present();
}

std::string deferred_backend::local_origin() const {
  return m_loaded ? m_loaded->local_origin() : std::string();
}

std::string deferred_backend::bridge_transport_script() const {
  return m_loaded ? m_loaded->bridge_transport_script() : std::string();
}

result<std::unique_ptr<native_window>> deferred_backend::create_window(
    const native_window_params& params, window_sink& sink) {
  if (!m_loaded)
    return fail("the window backend is not loaded");
  return m_loaded->create_window(params, sink);
}

int deferred_backend::run(loop_sink& sink) {
  // The core never runs an app whose backend failed to prepare.
  if (!m_loaded)
    return 1;
  return m_loaded->run(sink);
}

void deferred_backend::post(std::function<void()> task) {
  std::lock_guard lock(m_mutex);
  if (m_loaded)
    m_loaded->post(std::move(task));
  else
    m_early_tasks.push_back(std::move(task));
}

void deferred_backend::quit(int status) {
  std::lock_guard lock(m_mutex);
  if (m_loaded)
    m_loaded->quit(status);
  else if (!m_early_quit)
    m_early_quit = status;
}

}  // namespace quenfold::shell::linux_os
