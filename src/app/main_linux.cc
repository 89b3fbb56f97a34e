// Process entry on Linux: the Linux OS services and the GTK + WebKitGTK
// backend, wired into the start-up routine. The backend is a library loaded
// only once the build has decided that this process runs; a launch that hands
// over to the running instance never loads GTK or the engine.
#include <memory>

#include "config/config.h"
#include "lib/startup.h"
#include "shell/gtk/deferred_backend.h"
#include "shell/gtk/engine_environment.h"
#include "shell/gtk/instance_channel_linux.h"
#include "shell/gtk/opener_platform_linux.h"
#include "shell/gtk/process_text.h"
#include "shell/gtk/scheme_registrar_linux.h"
#include "shell/gtk/window_icon.h"

int main(int argc, char** argv) {
  namespace gtk = quenfold::shell::gtk;
  // Before anything can start a thread.
  gtk::decide_engine_environment();
  quenfold::startup_environment env;
  env.args = gtk::utf8_arguments(argc, argv);
  env.working_directory = gtk::current_directory_utf8();
  env.build_config = [] {
    auto config = quenfold::config::build_app_config();
    if (config)
      config->window_icon = gtk::product_icon_image();
    return config;
  };
  // The handoff fills this slot while it runs; the window raise that follows
  // reads it.
  auto activation = std::make_shared<gtk::activation_slot>();
  env.make_backend = [activation] {
    gtk::backend_options options;
    options.activation = activation;
    options.notification_domain = std::string(quenfold::config::service_domain());
    return std::make_unique<gtk::deferred_backend>(gtk::backend_library_path(), std::move(options));
  };
  env.instance_channel = std::make_shared<gtk::bus_instance_channel>(activation);
  env.scheme_registrar = std::make_shared<gtk::xdg_scheme_registrar>();
  env.opener_platform = std::make_shared<gtk::gio_opener_platform>();
  return quenfold::run_startup(std::move(env));
}
