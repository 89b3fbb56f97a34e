// The start-up routine: assembles the window shell with the program's three
// facilities and its setup hook, builds the configuration on its own thread,
// builds and runs the application, and turns every failure into its message
// and exit status.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/backend.h"
#include "shell/core/facility.h"
#include "shell/facilities/deep_link/deep_link.h"
#include "shell/facilities/opener/opener_facility.h"
#include "shell/facilities/os_services_fwd.h"
#include "shell/facilities/single_instance/single_instance.h"

namespace quenfold {

inline constexpr int kExitConfigFailed = 101;
inline constexpr int kExitStartupFailed = 1;
inline constexpr std::size_t kConfigThreadStack = std::size_t{8} * 1024 * 1024;

struct startup_environment {
  std::vector<std::string> args;  // program path first, UTF-8 (invalid parts as U+FFFD)
  std::string working_directory;  // empty when unknown
  // Builds the application configuration; runs on the configuration thread.
  std::function<shell::result<shell::app_config>()> build_config;
  // Creates the window-shell backend; called on the main thread.
  std::function<std::unique_ptr<shell::backend>()> make_backend;
  // Creates the facility of the given name (one of kFacilityOrder); the
  // default gives the program's own facilities.
  std::function<std::unique_ptr<shell::facility>(std::string_view name,
                                                 const startup_environment& env)>
      make_facility;
  // Runs on the main thread once the loop is ready; the default is the
  // program's setup hook.
  shell::setup_hook setup;
  std::ostream* err = nullptr;  // standard error when null

  // OS services of the facilities; the process entry supplies the platform's
  // implementations, tests supply recording ones.
  std::shared_ptr<shell::opener::platform> opener_platform;
  std::shared_ptr<shell::deep_link::scheme_registrar> scheme_registrar;
  std::shared_ptr<shell::single_instance::instance_channel> instance_channel;
};

// The facility names, in the order they are added and initialised.
inline constexpr std::string_view kFacilityOrder[] = {
    shell::single_instance::single_instance_facility::kName,
    shell::deep_link::deep_link_facility::kName, shell::opener::opener_facility::kName};

// Runs the program; returns the process exit status.
int run_startup(startup_environment env);

// The program's facilities and setup hook (defaults of startup_environment).
std::unique_ptr<shell::facility> make_program_facility(std::string_view name,
                                                       const startup_environment& env);
shell::result<void> program_setup_hook(shell::app& application);

}  // namespace quenfold
