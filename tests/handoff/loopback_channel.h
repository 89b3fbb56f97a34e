// An in-process instance channel for tests: every channel made by one hub
// stands for one launch of the program on the same user session. The first
// to claim is the first instance; later launches hand over through the hub,
// which delivers on the first instance's main loop, as the OS transports do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/facilities/single_instance/instance_channel.h"

namespace quenfold::testing {

namespace si = shell::single_instance;

class loopback_hub;

class loopback_channel final : public si::instance_channel {
 public:
  using poster = std::function<void(std::function<void()>)>;

  explicit loopback_channel(std::shared_ptr<loopback_hub> hub);
  ~loopback_channel() override;

  // Where deliveries to this launch run: its backend's post().
  void attach_loop_for_testing(poster post) { m_post = std::move(post); }

  si::instance_role claim(const si::object_names& names, si::handoff_sink& sink) override;
  void hand_over(const si::launch& l) override;
  void close() noexcept override;

 private:
  friend class loopback_hub;
  std::shared_ptr<loopback_hub> m_hub;
  std::uint64_t m_id;
  poster m_post;
  si::handoff_sink* m_sink = nullptr;
};

class loopback_hub : public std::enable_shared_from_this<loopback_hub> {
 public:
  std::shared_ptr<loopback_channel> make_channel();

  // What a later launch's transport would do: queue `l`, or a raw message
  // of type tag `form`, on the first instance's main loop. False when no
  // first instance holds the lock or it cannot be reached.
  bool deliver_for_testing(si::launch l);
  bool deliver_message_for_testing(std::uint64_t form, std::string payload);

  // false: the lock stays held but deliveries are lost (the receiving end
  // is gone), so hand_over() gives up as the real transports do.
  void set_reachable_for_testing(bool reachable) { m_reachable = reachable; }

  // The names of every claim, in order.
  const std::vector<si::object_names>& claims_for_testing() const { return m_claims; }
  // Handovers the hub could not deliver.
  int lost_for_testing() const { return m_lost; }

 private:
  friend class loopback_channel;
  bool deliver(std::function<void(si::handoff_sink&)> call);

  loopback_channel* m_first = nullptr;
  std::uint64_t m_next_id = 1;
  bool m_reachable = true;
  int m_lost = 0;
  std::vector<si::object_names> m_claims;
};

}  // namespace quenfold::testing
