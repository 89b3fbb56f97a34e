#include "lib/facilities.h"

namespace quenfold {

std::unique_ptr<shell::facility> make_program_facility(std::string_view name,
                                                       const startup_environment& env) {
  if (name == "single-instance")
    return make_single_instance_facility(env);
  if (name == "deep-link")
    return make_deep_link_facility(env);
  if (name == "opener")
    return make_opener_facility(env);
  return nullptr;
}

}  // namespace quenfold
