// Single instance per user on the session bus, GIO only (no GTK): the first
// launch owns the bus name of the application identifier and offers a
// "handoff" action on the object path a GApplication of that name would use;
// a later launch finds the name owned and calls that action with its working
// directory, arguments and activation token, waiting at most 10 s for the
// first instance to take it. A session bus that is missing, or does not
// answer within 5 s, makes the process a first instance without protection,
// with one line on standard error.
#pragma once

#include <memory>
#include <string>

#include "shell/facilities/single_instance/instance_channel.h"
#include "shell/linux/backend_options.h"

namespace quenfold::shell::linux_os {

// The activation token a launch carries in its environment: the Wayland
// activation token, else the X11 start-up identifier; empty when neither is
// set.
std::string activation_token_from_environment();

// The D-Bus object path GApplication uses for `identifier`: "/" and the
// identifier with "." as "/" and "-" as "_".
std::string application_object_path(std::string_view identifier);

class bus_instance_channel final : public single_instance::instance_channel {
 public:
  // `activation` receives each handed-over launch's token while the sink
  // handles the launch.
  explicit bus_instance_channel(std::shared_ptr<activation_slot> activation);
  ~bus_instance_channel() override;
  bus_instance_channel(const bus_instance_channel&) = delete;
  bus_instance_channel& operator=(const bus_instance_channel&) = delete;

  // Starts finding and connecting to the session bus on a worker thread, so
  // that the connection is made while the launch does its other start-up
  // work; claim() then waits for it (within the same 5 s, counted from here).
  // Without it, claim() connects first.
  void connect_early();

  single_instance::instance_role claim(const single_instance::object_names& names,
                                       single_instance::handoff_sink& sink) override;
  void hand_over(const single_instance::launch& l) override;
  void close() noexcept override;

  class impl;

 private:
  std::unique_ptr<impl> m_impl;
};

}  // namespace quenfold::shell::linux_os
