// The operating system's cryptographic random generator.
#pragma once

#include <cstdint>
#include <span>

#include "shell/base/result.h"

namespace quenfold::shell::os {

// Fills `out` entirely or fails; never returns weak randomness.
result<void> fill_random(std::span<std::uint8_t> out);

}  // namespace quenfold::shell::os
