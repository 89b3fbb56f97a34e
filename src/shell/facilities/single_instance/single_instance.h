// The single-instance facility: at initialisation it decides, through the
// instance channel, whether this process is the first instance for the user.
// A first instance receives later launches and passes each to the program's
// second-instance handler; a second instance hands its working directory and
// arguments over and ends the process with status 0 before any window exists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/facility.h"
#include "shell/facilities/single_instance/instance_channel.h"
#include "shell/facilities/single_instance/payload.h"

namespace quenfold::shell::single_instance {

// The program's reaction to a later launch; main thread.
using second_instance_handler = std::function<void(app&, const launch&)>;

class single_instance_facility final : public facility, private handoff_sink {
 public:
  static constexpr std::string_view kName = "single-instance";

  // `self`: this launch (working directory, arguments). `channel` null means
  // no protection: always a first instance that receives nothing, as when the
  // OS lock cannot be created.
  single_instance_facility(launch self, std::shared_ptr<instance_channel> channel,
                           second_instance_handler handler);
  ~single_instance_facility() override;

  // Claims the instance with the names formed from the application's
  // identifier. Second: hands this launch over and ends the build with
  // status 0. Never fails.
  result<void> initialize(app& application, const nlohmann::json& settings) override;

  // The role claim() gave; nullopt before initialize().
  std::optional<instance_role> role() const noexcept { return m_role; }

 private:
  void on_launch(const launch& l) override;

  launch m_self;
  std::shared_ptr<instance_channel> m_channel;
  second_instance_handler m_handler;
  app* m_app = nullptr;
  std::optional<instance_role> m_role;
};

}  // namespace quenfold::shell::single_instance
