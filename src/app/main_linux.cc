// Process entry on Linux: the Linux OS services and the GTK + WebKitGTK
// backend, wired into the start-up routine. The backend is a library loaded
// only once the build has decided that this process runs; a launch that hands
// over to the running instance never loads GTK or the engine.
#include <memory>

#include "config/config.h"
#include "lib/startup.h"
#include "shell/linux/deferred_backend.h"
#include "shell/linux/engine_environment.h"
#include "shell/linux/instance_channel.h"
#include "shell/linux/opener_platform.h"
#include "shell/linux/process_text.h"
#include "shell/linux/scheme_registrar.h"
#include "shell/linux/window_icon.h"

int main(int argc, char** argv) {
  namespace linux_os = quenfold::shell::linux_os;
  // Before anything can start a thread.
  linux_os::decide_engine_environment();
  quenfold::startup_environment env;
  env.args = linux_os::utf8_arguments(argc, argv);
  env.working_directory = linux_os::current_directory_utf8();
  env.build_config = [] {
    auto config = quenfold::config::build_app_config();
    if (config)
      config->window_icon = linux_os::product_icon_image();
    return config;
  };
  // The handoff fills this slot while it runs; the window raise that follows
  // reads it.
  auto activation = std::make_shared<linux_os::activation_slot>();
  env.make_backend = [activation] {
    linux_os::backend_options options;
    options.activation = activation;
    options.notification_domain = std::string(quenfold::config::service_domain());
    return std::make_unique<linux_os::deferred_backend>(linux_os::backend_library_path(),
                                                        std::move(options));
  };
  auto channel = std::make_shared<linux_os::bus_instance_channel>(activation);
  // The bus connection is made while the configuration is built.
  channel->connect_early();
  env.instance_channel = std::move(channel);
  env.scheme_registrar = std::make_shared<linux_os::xdg_scheme_registrar>();
  env.opener_platform = std::make_shared<linux_os::gio_opener_platform>();
  return quenfold::run_startup(std::move(env));
}
