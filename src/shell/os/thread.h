// Threads with an explicit stack size (std::thread cannot set one).
#pragma once

#include <cstddef>
#include <functional>

#include "shell/core/result.h"

namespace quenfold::shell::os {

// Runs `job` on a new thread with a stack of `stack_bytes` and joins it.
// Fails only when the thread cannot be created; `job` must not throw.
result<void> run_on_thread(std::size_t stack_bytes, const char* name,
                           const std::function<void()>& job);

}  // namespace quenfold::shell::os
