// What one page may ask of the script bridge at once. Every backend's
// transport applies these before it copies or reads a call, and the core
// applies the body limit again where every call meets.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace quenfold::shell {

// The largest call body, in bytes, that is read at all. The page-side bridge
// sends a name and small arguments; a larger call is refused unread.
inline constexpr std::size_t kMaxBridgeBody = std::size_t{4} * 1024 * 1024;
// Calls of one page that may wait for their answer at the same time; the
// next one is refused at once.
inline constexpr std::size_t kMaxBridgeCallsInFlight = 16;
// A body longer than this is read on a worker thread, not the main one.
inline constexpr std::size_t kBridgeReadOnMainUpTo = std::size_t{64} * 1024;

// The refusals a page receives for a call over these limits.
inline constexpr char kBridgeTooLarge[] = "the bridge call is too large";
inline constexpr char kBridgeTooManyCalls[] = "too many bridge calls in flight";

// The calls of one page waiting for their answer. A slot is taken when a
// call arrives and given back when the last copy of it goes, on whatever
// thread that is.
class bridge_call_slots {
  struct state;

 public:
  explicit bridge_call_slots(std::size_t limit = kMaxBridgeCallsInFlight)
      : m_state(std::make_shared<state>(limit)) {}

  class slot {
   public:
    slot(slot&& other) noexcept : m_state(std::move(other.m_state)) {}
    slot& operator=(slot&& other) noexcept {
      if (this != &other) {
        release();
        m_state = std::move(other.m_state);
      }
      return *this;
    }
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;
    ~slot() { release(); }

   private:
    friend class bridge_call_slots;
    explicit slot(std::shared_ptr<state> s) : m_state(std::move(s)) {}
    void release() noexcept;
    std::shared_ptr<state> m_state;
  };

  // A slot, or nullopt when `limit` calls are waiting already.
  std::optional<slot> take();
  std::size_t in_use() const noexcept { return m_state->used.load(); }

 private:
  struct state {
    explicit state(std::size_t n) : limit(n) {}
    const std::size_t limit;
    std::atomic<std::size_t> used{0};
  };
  std::shared_ptr<state> m_state;
};

inline std::optional<bridge_call_slots::slot> bridge_call_slots::take() {
  std::size_t used = m_state->used.load();
  do {
    if (used >= m_state->limit)
      return std::nullopt;
  } while (!m_state->used.compare_exchange_weak(used, used + 1));
  return slot(m_state);
}

inline void bridge_call_slots::slot::release() noexcept {
  if (m_state) {
    m_state->used.fetch_sub(1);
    m_state.reset();
  }
}

}  // namespace quenfold::shell
