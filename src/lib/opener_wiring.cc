#include "lib/facilities.h"
#include "shell/facilities/opener/opener_facility.h"

namespace quenfold {

// The opener with the process's OS service. Without one (an entry that did
// not supply it) the facility's initialisation fails and start-up stops,
// rather than running a facility whose commands could open nothing.
std::unique_ptr<shell::facility> make_opener_facility(const startup_environment& env) {
  return std::make_unique<shell::opener::opener_facility>(env.opener_platform);
}

}  // namespace quenfold
