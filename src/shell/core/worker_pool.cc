#include "shell/core/worker_pool.h"

namespace quenfold::shell {

worker_pool::worker_pool(std::size_t threads) {
  if (threads == 0)
    threads = 1;
  m_threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    m_threads.emplace_back([this] { loop(); });
  }
}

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
  {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
  }
  m_wake.notify_one();
}

void worker_pool::wait_idle() {
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [this] { return m_tasks.empty() && m_running == 0; });
}

void worker_pool::loop() {
  std::unique_lock lock(m_mutex);
  while (true) {
    m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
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
