// The in-flight bound of one page's bridge calls.
#include "shell/core/bridge_limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace quenfold::shell {
namespace {

TEST(BridgeCallSlots, RefusesPastTheLimitAndFreesOnRelease) {
  bridge_call_slots slots(3);
  std::vector<bridge_call_slots::slot> held;
  for (int i = 0; i < 3; ++i) {
    auto s = slots.take();
    ASSERT_TRUE(s.has_value()) << i;
    held.push_back(std::move(*s));
  }
  EXPECT_FALSE(slots.take().has_value());
  EXPECT_EQ(slots.in_use(), 3U);
  // A moved-from slot gives nothing back; the moved-to one does, once.
  bridge_call_slots::slot moved = std::move(held.back());
  held.pop_back();
  EXPECT_EQ(slots.in_use(), 3U);
  moved = std::move(held.back());
  held.pop_back();
  EXPECT_EQ(slots.in_use(), 2U);
  EXPECT_TRUE(slots.take().has_value());  // taken and given back at once
  EXPECT_EQ(slots.in_use(), 2U);
  held.clear();
  { auto last = std::move(moved); }
  EXPECT_EQ(slots.in_use(), 0U);
}

// Slots are given back on worker threads while the main one takes them.
TEST(BridgeCallSlots, NeverOverCountsAcrossThreads) {
  bridge_call_slots slots(4);
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::atomic<bool> over{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        auto s = slots.take();
        if (slots.in_use() > 4)
          over = true;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_FALSE(over.load());
  EXPECT_EQ(slots.in_use(), 0U);
}

}  // namespace
}  // namespace quenfold::shell
