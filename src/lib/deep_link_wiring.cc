#include "lib/facilities.h"
#include "shell/facilities/deep_link/deep_link.h"

namespace quenfold {

// The facility takes this process's command line at initialisation. Without
// a scheme registrar (a platform or test that supplies none) nothing is
// registered and registration counts as done; intake works all the same.
std::unique_ptr<shell::facility> make_deep_link_facility(const startup_environment& env) {
  return std::make_unique<shell::deep_link::deep_link_facility>(env.args, env.scheme_registrar);
}

}  // namespace quenfold
