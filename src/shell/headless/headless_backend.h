// A real backend without a display: windows and web views live in memory,
// every operation is recorded in a journal that outlives the backend, and
// tests drive pages through the *_for_testing calls. It is what the test
// suite runs on; the shipped executable never uses it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/backend.h"
#include "shell/core/local_origin.h"

namespace quenfold::shell::headless {

struct window_record {
  std::string label;
  std::string title;
  std::string initial_url;
  std::vector<std::string> scripts;
  placement geometry;
  size_limits limits;
  bool native_drag_drop = false;
  bool has_icon = false;
  std::vector<std::string> navigations;  // every navigate(), in order
  bool minimized = false;
  bool visible = true;
  bool focused = true;
  bool destroyed = false;
};

// What happened, in order; shared with the test that created the backend.
struct journal {
  std::vector<std::string> events;  // e.g. "create_loop", "create_window main", "focus main"
  std::vector<window_record> windows;
  window_record* find(std::string_view label);
};

struct options {
  bool engine_present = true;
  std::optional<std::string> fail_create_loop;    // error text
  std::optional<std::string> fail_create_window;  // error text
  display_info display{{0, 0, 1920, 1040}, 1.0};
  physical_size frame{16, 39};
  std::string local_origin = std::string(kLocalOrigin);
};

class headless_backend final : public backend {
 public:
  explicit headless_backend(options opts = {},
                            std::shared_ptr<journal> log = std::make_shared<journal>());
  ~headless_backend() override;

  result<void> create_loop(const app_config& config) override;
  bool engine_present() const override { return m_options.engine_present; }
  std::string local_origin() const override { return m_options.local_origin; }
  std::string bridge_transport_script() const override;
  result<std::unique_ptr<native_window>> create_window(const native_window_params& params,
                                                       window_sink& sink) override;
  int run(loop_sink& sink) override;
  void post(std::function<void()> task) override;
  void quit(int status) override;

  const std::shared_ptr<journal>& journal_for_testing() const { return m_journal; }

  // Simulated page and user actions; main thread (inside run()) only.
  // A bridge call from a document with `origin` in window `label`; `on_reply`
  // receives the answer, if one ever comes.
  void call_bridge_for_testing(std::string_view label, std::string origin, std::string body,
                               std::function<void(bool ok, std::string payload)> on_reply);
  std::optional<http_response> local_request_for_testing(std::string_view label,
                                                         std::string_view path);
  void minimize_for_testing(std::string_view label);
  void close_for_testing(std::string_view label);  // the user closes the window

 private:
  class window_impl;
  friend class window_impl;

  options m_options;
  std::shared_ptr<journal> m_journal;
  std::vector<std::pair<std::string, window_sink*>> m_sinks;

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
  std::optional<int> m_quit;
};

}  // namespace quenfold::shell::headless
