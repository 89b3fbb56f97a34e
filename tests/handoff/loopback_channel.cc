/*
 * Imitates the hand-over between launches inside one process. The hub remembers which channel
 * claimed first, and a later launch's message is queued on that channel's loop to reach its sink.
 * The hub's state has no lock, so claims, deliveries and closing belong on one thread.
 */
#include "loopback_channel.h"

namespace quenfold::testing {

loopback_channel::loopback_channel(std::shared_ptr<loopback_hub> hub)
    : m_hub(std::move(hub)), m_id(m_hub->m_next_id++) {}

loopback_channel::~loopback_channel() {
  close();
}

si::instance_role loopback_channel::claim(const si::object_names& names, si::handoff_sink& sink) {
  m_hub->m_claims.push_back(names);
  if (m_hub->m_first != nullptr)
    return si::instance_role::second;
  m_hub->m_first = this;
  m_sink = &sink;
  return si::instance_role::first;
}

void loopback_channel::hand_over(const si::launch& l) {
  m_hub->deliver_for_testing(l);
}

void loopback_channel::close() noexcept {
  // Only the holder gives up the first place; closing a second launch leaves it alone.
  if (m_hub->m_first == this)
    m_hub->m_first = nullptr;
  m_sink = nullptr;
}

std::shared_ptr<loopback_channel> loopback_hub::make_channel() {
  return std::make_shared<loopback_channel>(shared_from_this());
}

bool loopback_hub::deliver(std::function<void(si::handoff_sink&)> call) {
  if (m_first == nullptr || !m_reachable || !m_first->m_post) {
    ++m_lost;
    return false;
  }
  // The first instance may close before the task runs: look it up again then.
  m_first->m_post([hub = weak_from_this(), id = m_first->m_id, call = std::move(call)] {
    // The task holds the hub weakly and compares ids, which are never reused, so a message meant
    // for a closed instance cannot reach a later one.
    const auto h = hub.lock();
    if (!h || h->m_first == nullptr || h->m_first->m_id != id || h->m_first->m_sink == nullptr)
      return;
    call(*h->m_first->m_sink);
  });
  return true;
}

bool loopback_hub::deliver_for_testing(si::launch l) {
  return deliver([l = std::move(l)](si::handoff_sink& sink) { sink.on_launch(l); });
}

bool loopback_hub::deliver_message_for_testing(std::uint64_t form, std::string payload) {
  return deliver([form, payload = std::move(payload)](si::handoff_sink& sink) {
    sink.on_message(form, payload);
  });
}

}  // namespace quenfold::testing
