// Threads with an explicit stack size (std::thread cannot set one).
#pragma once

#include <cstddef>
#include <functional>

#include "shell/base/result.h"

namespace quenfold::shell::os {

// Runs `job` on a new thread with a stack of `stack_bytes` and joins it.
// Fails only when the thread cannot be created; `job` must not throw.
result<void> run_on_thread(std::size_t stack_bytes, const char* name,
                           const std::function<void()>& job);

// The size of the calling thread's stack (its reservation on Windows), as
// the OS reports it; 0 when it cannot tell.
std::size_t current_stack_size_for_testing() noexcept;

}  // namespace quenfold::shell::os
