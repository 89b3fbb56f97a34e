#include "lib/startup.h"

namespace quenfold {
namespace {

// Placeholder for a facility whose behaviour has not been built yet: its
// initialisation does nothing.
class empty_facility final : public shell::facility {
 public:
  shell::result<void> initialize(shell::app&, const nlohmann::json&) override { return {}; }
};

}  // namespace

std::unique_ptr<shell::facility> make_program_facility(std::string_view /*name*/,
                                                       const startup_environment& /*env*/) {
  return std::make_unique<empty_facility>();
}

}  // namespace quenfold
