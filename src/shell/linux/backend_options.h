// What the executable hands the backend library when it loads it
// (backend_library.h): where the data folder goes, the activation token of
// the launch being handled and the service domain.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace quenfold::shell::linux_os {

// The activation token (an X11 start-up identifier or a Wayland activation
// token) that came with the request being handled, if any. The single-instance
// handoff sets it while the second-instance handler runs, so that the window
// raise that follows is granted by the window system.
class activation_slot {
 public:
  void set(std::string token) {
    std::lock_guard lock(m_mutex);
    m_token = std::move(token);
  }
  std::string get() const {
    std::lock_guard lock(m_mutex);
    return m_token;
  }
  void clear() { set({}); }

 private:
  mutable std::mutex m_mutex;
  std::string m_token;
};

struct backend_options {
  // Where the data folder goes; empty means the XDG data home.
  std::string data_home;
  // The service domain: documents of its origins may ask to show notifications.
  std::string notification_domain;
  std::shared_ptr<activation_slot> activation = std::make_shared<activation_slot>();
};

}  // namespace quenfold::shell::linux_os
