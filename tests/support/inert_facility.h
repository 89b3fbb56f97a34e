// A facility that initialises and offers no command: stands in for the
// program's facilities a suite does not exercise.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/core/facility.h"

namespace quenfold::testing {

class inert_facility final : public shell::facility {
 public:
  shell::result<void> initialize(shell::app&, const nlohmann::json&) override { return {}; }
};

}  // namespace quenfold::testing
