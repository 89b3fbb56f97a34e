#include "shell/core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace quenfold::shell {
namespace {

TEST(WorkerPool, StartsThreadsOnlyAsTasksNeedThemUpToItsSize) {
  worker_pool pool(2);
  EXPECT_EQ(pool.started_threads(), 0u);

  // Two tasks that each wait for the other to have started: they finish
  // only if they run at the same time, on two threads.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::set<std::thread::id> ids;
  std::atomic<int> met{0};
  for (int i = 0; i < 2; ++i) {
    pool.submit([&] {
      std::unique_lock lock(m);
      ++started;
      ids.insert(std::this_thread::get_id());
      cv.notify_all();
      if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2; }))
        ++met;
    });
  }
  pool.wait_idle();
  EXPECT_EQ(met.load(), 2);
  EXPECT_EQ(ids.size(), 2u);

  // More tasks than threads: never a third thread, and every task runs.
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i)
    pool.submit([&] { ++ran; });
  pool.wait_idle();
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(pool.started_threads(), 2u);
}

TEST(WorkerPool, FinishesQueuedTasksBeforeItGoes) {
  std::atomic<int> ran{0};
  {
    worker_pool pool(1);
    for (int i = 0; i < 5; ++i) {
      pool.submit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
}  // namespace quenfold::shell
