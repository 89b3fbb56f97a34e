// The program's own interface to a web engine on Windows: a loader that
// checks whether the engine is installed and creates its environment with
// the program's options, an environment that creates web views inside a
// window, and web views that navigate, run start-up scripts and pass page
// messages with the origin the engine attests. The implementation is the
// binding to the system engine in engine_webview2.cc.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.h"
#include "shell/core/asset_server.h"

namespace quenfold::shell::win32 {

struct engine_options {
  std::wstring user_data_folder;  // empty: the engine's own default location
  std::wstring additional_browser_arguments;
  std::wstring language;  // a locale name; neutral names allowed
  std::wstring target_compatible_browser_version;
  // Serialised origin ("scheme://host") served by the program itself; its
  // scheme is registered with the engine when the environment is created.
  std::string local_origin;
};

class web_view_events {
 public:
  // A message the page posted through the engine's channel; `source_origin`
  // is the serialised origin of the top-level document as the engine knows it,
  // `document` the web view's document() when it arrived.
  virtual void on_page_message(std::string source_origin, std::string text,
                               std::uint64_t document) = 0;
  // A request to the local origin (path with optional query and fragment).
  virtual http_response on_local_request(std::string_view path) = 0;

 protected:
  ~web_view_events() = default;
};

struct web_view_params {
  HWND parent = nullptr;  // the web view fills its client area
  std::string initial_url;
  // Run at document start of top-level documents only, in this order.
  std::vector<std::string> document_start_scripts;
};

class web_view {
 public:
  virtual ~web_view() = default;
  // Navigations issued while another is still in flight wait for it.
  virtual result<void> navigate(std::string_view url) = 0;
  // Delivers `text` to the page (the transport's message listener).
  virtual result<void> post_to_page(std::string_view text) = 0;
  virtual void set_bounds(const RECT& client) = 0;
  virtual void set_visible(bool visible) = 0;
  // The parent window moved on the screen.
  virtual void parent_moved() = 0;
  // Moves the keyboard focus into the page.
  virtual result<void> focus() = 0;
  // A number that changes whenever another top-level document replaces the
  // page (a new load, or a new engine after a crash): an answer meant for
  // one document is not given to the next.
  virtual std::uint64_t document() const = 0;
};

using web_view_ready = std::function<void(result<std::unique_ptr<web_view>>)>;

class engine_environment {
 public:
  virtual ~engine_environment() = default;
  // Starts creating a web view; `done` follows once, on the main thread,
  // from its message loop. `events` outlives the web view.
  virtual void create_web_view(const web_view_params& params, web_view_events& events,
                               web_view_ready done) = 0;
};

// Called once, on the main thread, from its message loop.
using environment_ready = std::function<void(result<std::unique_ptr<engine_environment>>)>;

class engine_loader {
 public:
  virtual ~engine_loader() = default;
  // The version of the installed engine runtime, or why none can be used.
  virtual result<std::wstring> available_browser_version() = 0;
  // Starts creating the environment; `done` follows asynchronously.
  virtual void create_environment(const engine_options& options, environment_ready done) = 0;
};

// How long the binding waits before it recovers from a fault.
struct engine_timing {
  // A renderer reported unresponsive is reloaded once it has stayed so this
  // long (the engine repeats the report every few seconds while it lasts).
  std::chrono::milliseconds unresponsive_wait{15000};
  // After the browser process exited, a new environment is tried this often,
  // this far apart, while the old process still holds the data folder.
  int recreate_attempts = 10;
  std::chrono::milliseconds recreate_retry{500};
};

// The name of the engine's loader library, looked up beside the executable.
inline constexpr wchar_t kEngineLoaderLibrary[] = L"WebView2Loader.dll";

// The loader over the engine library `library` (a file name, loaded only from
// the executable's folder or the system folder).
std::shared_ptr<engine_loader> make_engine_loader(std::wstring library = kEngineLoaderLibrary,
                                                  engine_timing timing = {});

// The serialised origin of `address` for the bridge: scheme, host and port of
// http(s) addresses, `local_origin` for addresses at the local origin, and
// "null" for everything else.
std::string page_origin(std::string_view address, std::string_view local_origin);

}  // namespace quenfold::shell::win32
