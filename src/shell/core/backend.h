// The interface every window-shell backend implements (headless, GTK +
// WebKitGTK, Win32 + the system web engine). Backends own the OS objects; the
// core owns the logic. All calls happen on the main thread except post().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.h"
#include "shell/core/app_config.h"
#include "shell/core/asset_server.h"
#include "shell/core/geometry.h"

namespace quenfold::shell {

struct display_info {
  physical_rect work_area;  // of the primary display, physical pixels
  double scale = 1.0;       // DPI / 96
};

// Everything a backend needs to create one top-level window with one web view.
struct native_window_params {
  std::string label;
  std::string title;  // fixed: the page title never replaces it
  std::string url;    // initial address, loaded by the engine on its own
  logical_size inner;
  size_limits limits;
  bool center = true;
  // Start-up scripts for top-level documents only, run in this order at
  // document start, before any script of the page.
  std::vector<std::string> top_level_scripts;
  bool native_drag_drop = false;
  const image* icon = nullptr;  // absent: no icon is set
};

// One call from page script, as the engine attests it.
struct bridge_request {
  // Serialised origin of the calling document, taken from the engine (for
  // example a request header the engine sets), never from the message body.
  std::string origin;
  std::string body;  // the message text the page-side bridge sent
};

// Answers a page's call: ok with the result's JSON text, or not ok with the
// error message (plain text). Called at most once, on the main thread.
using bridge_reply = std::function<void(bool ok, std::string payload)>;

// What the core gives a backend for each window it creates.
class window_sink {
 public:
  // A page's bridge call; `reply` may be dropped unanswered.
  virtual void on_bridge_request(bridge_request request, bridge_reply reply) = 0;
  // A request to the local origin (path with optional query and fragment).
  virtual http_response on_local_request(std::string_view path) = 0;
  // The OS window is gone (the user closed it or close() completed).
  virtual void on_destroyed() = 0;

 protected:
  ~window_sink() = default;
};

class native_window {
 public:
  virtual ~native_window() = default;
  virtual result<void> navigate(std::string_view url) = 0;
  virtual result<void> unminimize() = 0;
  virtual result<void> show() = 0;
  // Brings the window to the foreground and gives it keyboard focus.
  virtual result<void> set_focus() = 0;
  // Destroys the window; on_destroyed follows.
  virtual result<void> close() = 0;
};

class loop_sink {
 public:
  // The loop's first event, delivered once.
  virtual void on_ready() = 0;

 protected:
  ~loop_sink() = default;
};

class backend {
 public:
  virtual ~backend() = default;

  // Creates the event loop on the calling thread, which becomes the main
  // thread. Process-wide set-up (DPI awareness) and the one engine-presence
  // check happen here.
  virtual result<void> create_loop(const app_config& config) = 0;
  // Called once by the builder after every facility initialised, only when
  // none of them ended the process during the build. A backend that keeps its
  // window system and engine unloaded until the process is known to run (so
  // that a process that hands over and ends never pays for them) loads and
  // initialises them here; its failure fails the build with this message.
  virtual result<void> prepare_to_run() { return {}; }
  // The engine-presence flag recorded by create_loop() (or prepare_to_run()
  // for a backend that defers its engine).
  virtual bool engine_present() const = 0;
  // Serialised origin of the local asset server, e.g. "quenfold-app://localhost".
  virtual std::string local_origin() const = 0;
  // A JavaScript function expression `function (body) { ... }` that sends the
  // bridge message text to the native side and returns a Promise resolving
  // with the result value or rejecting with the error message.
  virtual std::string bridge_transport_script() const = 0;
  // Creates a window and its web view; `sink` outlives the window.
  virtual result<std::unique_ptr<native_window>> create_window(const native_window_params& params,
                                                               window_sink& sink) = 0;
  // Runs the loop: on_ready() first, then dispatching until quit(); returns
  // the status given to quit().
  virtual int run(loop_sink& sink) = 0;
  // Runs `task` on the main thread soon; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Ends run() with `status` once the current event is handled.
  virtual void quit(int status) = 0;
};

}  // namespace quenfold::shell
