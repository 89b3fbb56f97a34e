#include "shell/core/worker_pool.h"

#include <system_error>
#include <utility>

namespace quenfold::shell {

worker_pool::worker_pool(std::size_t threads) : m_max_threads(threads == 0 ? 1 : threads) {}

worker_pool::~worker_pool() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  for (auto& t : m_threads)
    t.join();
}

void worker_pool::submit(std::function<void()> task) {
  std::function<void()> run_here;
  {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    // A thread is started only when the waiting ones cannot take every
    // queued task, so a process that never submits anything (a launch that
    // hands over) starts none.
    if (m_tasks.size() > m_waiting && m_threads.size() < m_max_threads) {
      try {
        m_threads.emplace_back([this] { loop(); });
        return;  // the new thread takes the task
      } catch (const std::system_error&) {
        if (m_threads.empty()) {
          // No thread can run it: run it here rather than never.
          run_here = std::move(m_tasks.back());
          m_tasks.pop_back();
        }
      }
    }
  }
  if (run_here) {
    run_here();
    return;
  }
  m_wake.notify_one();
}

std::size_t worker_pool::started_threads() {
  std::lock_guard lock(m_mutex);
  return m_threads.size();
}

void worker_pool::wait_idle() {
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [this] { return m_tasks.empty() && m_running == 0; });
}

void worker_pool::loop() {
  std::unique_lock lock(m_mutex);
  while (true) {
    ++m_waiting;
    m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
    --m_waiting;
    if (m_tasks.empty())
      return;  // stopping, nothing left
    auto task = std::move(m_tasks.front());
    m_tasks.pop_front();
    ++m_running;
    lock.unlock();
    task();
    lock.lock();
    --m_running;
    if (m_tasks.empty() && m_running == 0)
      m_idle.notify_all();
  }
}

}  // namespace quenfold::shell
