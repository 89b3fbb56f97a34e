#include <windows.h>

#include <bcrypt.h>

#include <string>

#include "shell/os/random.h"

namespace quenfold::shell::os {

result<void> fill_random(std::span<std::uint8_t> out) {
  // The system-preferred generator is the process-wide one; no algorithm
  // handle needs to be opened or closed.
  const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) {
    return fail("BCryptGenRandom failed with status " + std::to_string(status));
  }
  return {};
}

}  // namespace quenfold::shell::os
