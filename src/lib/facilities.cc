/*
 * Picks the maker for a facility by its name and passes it the start-up environment; a name that
 * matches none of the three gives a null pointer.
 */
#include "lib/facilities.h"

namespace quenfold {

std::unique_ptr<shell::facility> make_program_facility(std::string_view name,
                                                       const startup_environment& env) {
  if (name == shell::single_instance::single_instance_facility::kName)
    return make_single_instance_facility(env);
  if (name == shell::deep_link::deep_link_facility::kName)
    return make_deep_link_facility(env);
  if (name == shell::opener::opener_facility::kName)
    return make_opener_facility(env);
  return nullptr;
}

}  // namespace quenfold
