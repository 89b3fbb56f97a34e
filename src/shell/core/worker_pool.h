// A small pool of threads for native commands that must not run on the main
// thread. Tasks run in submission order per worker; no order between workers.
// Threads are started as tasks need them, up to the pool's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quenfold::shell {

class worker_pool {
 public:
  // At most `threads` threads (at least one).
  explicit worker_pool(std::size_t threads);
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;
  // Finishes the queued tasks, then joins the threads.
  ~worker_pool();

  void submit(std::function<void()> task);
  // Blocks until no task is queued or running.
  void wait_idle();
  // How many threads the pool has started so far.
  std::size_t started_threads();

 private:
  void loop();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::deque<std::function<void()>> m_tasks;
  std::size_t m_running = 0;
  std::size_t m_waiting = 0;  // started threads waiting for a task
  std::size_t m_max_threads;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace quenfold::shell
