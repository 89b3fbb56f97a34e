#include "lib/facilities.h"
#include "lib/second_instance.h"
#include "shell/facilities/single_instance/single_instance.h"

namespace quenfold {

// Without an instance channel the process runs as a first instance without
// protection, as it does when the OS lock cannot be created: later launches
// start instances of their own.
std::unique_ptr<shell::facility> make_single_instance_facility(const startup_environment& env) {
  namespace si = shell::single_instance;
  return std::make_unique<si::single_instance_facility>(
      si::launch{env.working_directory, env.args}, env.instance_channel,
      [](shell::app& application, const si::launch& l) {
        handle_second_instance(application, l.args, l.working_directory);
      });
}

}  // namespace quenfold
