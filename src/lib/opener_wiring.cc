#include "lib/facilities.h"

namespace quenfold {
namespace {

// Not built yet: its initialisation does nothing.
class empty_facility final : public shell::facility {
 public:
  shell::result<void> initialize(shell::app&, const nlohmann::json&) override { return {}; }
};

}  // namespace

std::unique_ptr<shell::facility> make_opener_facility(const startup_environment& /*env*/) {
  return std::make_unique<empty_facility>();
}

}  // namespace quenfold
