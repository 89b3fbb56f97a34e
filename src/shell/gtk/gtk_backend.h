// The window-shell backend on GTK 3 and WebKitGTK 4.1: GTK windows with one
// web view each, the GLib main loop, the script bridge through a web process
// extension of ours (calls carry the origin the engine gives the calling
// document), and the local origin on a custom scheme of ours.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/core/backend.h"

namespace quenfold::shell::gtk {

// The activation token (an X11 start-up identifier or a Wayland activation
// token) that came with the request being handled, if any. The single-instance
// handoff sets it while the second-instance handler runs, so that the window
// raise that follows is granted by the window system. A handoff raises the
// window once, however often its handlers ask.
class activation_slot {
 public:
  // A handoff begins; `token` is empty when its launch brought none.
  void set(std::string token) {
    std::lock_guard lock(m_mutex);
    m_token = std::move(token);
    m_handoff = true;
    m_raised = false;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_token.clear();
    m_handoff = false;
    m_raised = false;
  }
  // The token a raise goes with: the handoff's the first time it asks,
  // nullopt once the handoff has raised the window; outside a handoff an
  // empty token, every time.
  std::optional<std::string> take_for_raise() {
    std::lock_guard lock(m_mutex);
    if (!m_handoff)
      return std::string();
    if (m_raised)
      return std::nullopt;
    m_raised = true;
    return m_token;
  }

 private:
  std::mutex m_mutex;
  std::string m_token;
  bool m_handoff = false;
  bool m_raised = false;
};

// The local origin's scheme; not the program's deep-link scheme.
inline constexpr std::string_view kLocalScheme = "quenfold-app";

struct backend_options {
  // Where the data folder goes; empty means the XDG data home.
  std::string data_home;
  std::shared_ptr<activation_slot> activation = std::make_shared<activation_slot>();
};

class gtk_backend final : public backend {
 public:
  explicit gtk_backend(backend_options options = {});
  ~gtk_backend() override;
  gtk_backend(const gtk_backend&) = delete;
  gtk_backend& operator=(const gtk_backend&) = delete;

  result<void> create_loop(const app_config& config) override;
  bool engine_present() const override { return m_engine_present; }
  std::string local_origin() const override;
  std::string bridge_transport_script() const override;
  result<std::unique_ptr<native_window>> create_window(const native_window_params& params,
                                                       window_sink& sink) override;
  int run(loop_sink& sink) override;
  void post(std::function<void()> task) override;
  void quit(int status) override;

  class impl;

 private:
  std::unique_ptr<impl> m_impl;
  bool m_engine_present = false;
};

}  // namespace quenfold::shell::gtk
