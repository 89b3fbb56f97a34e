// How often a window restarts a page whose engine process died: a page that
// keeps killing it gets an error page instead of a restart loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace quenfold::shell {

class restart_budget {
 public:
  using clock = std::chrono::steady_clock;
  // Three restarts within any 30 s.
  static constexpr std::size_t kMaxRestarts = 3;
  static constexpr std::chrono::seconds kWindow{30};

  // Whether one more restart is allowed at `now`; an allowed one is counted.
  bool take(clock::time_point now) {
    while (!m_restarts.empty() && now - m_restarts.front() > kWindow)
      m_restarts.pop_front();
    if (m_restarts.size() >= kMaxRestarts)
      return false;
    m_restarts.push_back(now);
    return true;
  }

 private:
  std::deque<clock::time_point> m_restarts;
};

}  // namespace quenfold::shell
