/*
 * Turns the channel's claim into this process's role at initialisation and routes later launches
 * to the program's handler. A message reaching the sink is decoded first, and one that does not
 * decode is dropped silently.
 */
#include "shell/facilities/single_instance/single_instance.h"

#include <utility>

namespace quenfold::shell::single_instance {

void handoff_sink::on_message(std::uint64_t form, std::string_view payload) {
  if (auto l = decode_payload(form, payload))
    on_launch(*l);
}

single_instance_facility::single_instance_facility(launch self,
                                                   std::shared_ptr<instance_channel> channel,
                                                   second_instance_handler handler)
    : m_self(std::move(self)), m_channel(std::move(channel)), m_handler(std::move(handler)) {}

single_instance_facility::~single_instance_facility() {
  // The channel may outlive this facility (its owner shares it): stop it from
  // calling into a sink that is going away.
  if (m_channel)
    m_channel->close();
}

result<void> single_instance_facility::initialize(app& application,
                                                  const nlohmann::json& /*settings*/) {
  // Set before claim() hands this object out as the sink, because on_launch drops a launch while
  // m_app is null.
  m_app = &application;
  if (!m_channel) {
    m_role = instance_role::first;
    return {};
  }
  m_role = m_channel->claim(names_for(application.config().identifier), *this);
  if (*m_role == instance_role::second) {
    m_channel->hand_over(m_self);
    // Comes after hand_over, so the launch is passed on before the build is told to end.
    application.end_during_build(0);
  }
  return {};
}

void single_instance_facility::on_launch(const launch& l) {
  if (m_app != nullptr && m_handler)
    m_handler(*m_app, l);
}

}  // namespace quenfold::shell::single_instance
