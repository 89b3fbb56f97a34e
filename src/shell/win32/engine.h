// The program's own interface to a web engine on Windows: a loader that
// checks whether the engine is installed and creates its environment with
// the program's options, an environment that creates web views inside a
// window, and web views that navigate, run start-up scripts and pass page
// messages with the origin the engine attests. The shipped executable links
// one implementation (engine_system.cc); the end-to-end test executable links
// a recording one instead.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/asset_server.h"
#include "shell/core/result.h"

namespace quenfold::shell::win32 {

// The page-side channel every web view defines before any start-up script:
// a global object with `post(text)` that sends text to the native side and a
// settable `onmessage(text)` that receives what the native side posts.
inline constexpr std::string_view kPageChannel = "__QUENFOLD_ENGINE__";

struct engine_options {
  std::wstring user_data_folder;  // empty: the engine's own default location
  std::wstring additional_browser_arguments;
  std::wstring language;  // a locale name; neutral names allowed
  std::wstring target_compatible_browser_version;
};

class web_view_events {
 public:
  // A message the page posted through the channel; `source_origin` is the
  // serialised origin of the top-level document as the engine knows it.
  virtual void on_page_message(std::string source_origin, std::string text) = 0;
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
  std::string local_origin;  // requests here go to on_local_request()
  bool native_drag_drop = false;
};

class web_view {
 public:
  virtual ~web_view() = default;
  virtual result<void> navigate(std::string_view url) = 0;
  // Delivers `text` to the page channel's onmessage.
  virtual result<void> post_to_page(std::string_view text) = 0;
  virtual void set_bounds(const RECT& client) = 0;
};

class engine_environment {
 public:
  virtual ~engine_environment() = default;
  // `events` outlives the web view.
  virtual result<std::unique_ptr<web_view>> create_web_view(const web_view_params& params,
                                                            web_view_events& events) = 0;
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

// The loader of the engine implementation this executable was linked with.
std::shared_ptr<engine_loader> make_engine_loader();

}  // namespace quenfold::shell::win32
