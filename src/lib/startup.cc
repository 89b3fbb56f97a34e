#include "lib/startup.h"

#include <exception>
#include <iostream>
#include <optional>

#include "config/config.h"
#include "shell/os/thread.h"

namespace quenfold {

int run_startup(startup_environment env) {
  std::ostream& err = env.err != nullptr ? *env.err : std::cerr;
  if (!env.build_config)
    env.build_config = &config::build_app_config;
  if (!env.make_facility)
    env.make_facility = &make_program_facility;
  if (!env.setup)
    env.setup = &program_setup_hook;
  if (!env.make_backend) {
    err << "could not start Quenfold: no window-shell backend\n";
    return kExitStartupFailed;
  }

  // 1. The builder makes the script-bridge key.
  auto builder = shell::builder::create();
  if (!builder) {
    err << "could not start Quenfold: " << builder.error().message << '\n';
    return kExitStartupFailed;
  }
  // 2-4. The three facilities, in order.
  for (const std::string_view name : kFacilityOrder) {
    builder->add_facility(std::string(name), env.make_facility(name, env));
  }
  // 5. The setup hook.
  builder->setup(env.setup);

  // 6. The configuration, on its own thread with an 8 MiB stack.
  // An exception must not leave the thread: it would end the process
  // without the configuration's message and status.
  std::optional<shell::result<shell::app_config>> built;
  auto thread = shell::os::run_on_thread(kConfigThreadStack, "quenfold-config", [&] {
    try {
      built.emplace(env.build_config());
    } catch (const std::exception& e) {
      built.emplace(shell::fail(e.what()));
    } catch (...) {
      built.emplace(shell::fail("unknown exception"));
    }
  });
  if (!thread) {
    err << "unable to create thread with 8MiB stack\n";
    return kExitStartupFailed;
  }
  if (!built || !*built) {
    err << "the generated application configuration failed during creation"
        << (built ? ": " + built->error().message : std::string()) << '\n';
    return kExitConfigFailed;
  }

  // 7. Build: event loop, then the facilities in order.
  auto outcome = builder->build(std::move(**built), env.make_backend());
  if (!outcome) {
    err << "could not start Quenfold: " << outcome.error().message << '\n';
    return kExitStartupFailed;
  }
  if (outcome->end_status) {
    return *outcome->end_status;  // a second instance handed over
  }

  // 8-10. Run until the last window closes.
  auto status = outcome->application->run();
  if (!status) {
    if (status.error().fatal) {
      err << status.error().message << '\n';
    } else {
      err << "Failed to setup app: error encountered during setup hook: " << status.error().message
          << '\n';
    }
    return kExitStartupFailed;
  }
  return *status;
}

}  // namespace quenfold
