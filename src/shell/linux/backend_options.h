// What the executable hands the backend library when it loads it
// (backend_library.h): where the data folder goes, the activation token of
// the launch being handled and the service domain.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quenfold::shell::linux_os {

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

struct backend_options {
  // Where the data folder goes; empty means the XDG data home.
  std::string data_home;
  // The service domain: documents of its origins may ask to show notifications.
  std::string notification_domain;
  std::shared_ptr<activation_slot> activation = std::make_shared<activation_slot>();
};

}  // namespace quenfold::shell::linux_os
