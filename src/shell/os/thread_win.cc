/*
 * Runs a job on a new thread and blocks until it returns, and measures the calling thread's stack.
 * The thread receives only the address of the caller's std::function, which stays valid because
 * the caller waits for the thread to end.
 */
#include <windows.h>

#include <process.h>

#include <string>

#include "shell/base/owner.h"
#include "shell/os/thread.h"

namespace quenfold::shell::os {
namespace {

void close_thread(HANDLE thread) noexcept {
  CloseHandle(thread);
}
using thread_handle = unique_handle<HANDLE, &close_thread>;

unsigned __stdcall thread_main(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

result<void> run_on_thread(std::size_t stack_bytes, const char* /*name*/,
                           const std::function<void()>& job) {
  // STACK_SIZE_PARAM_IS_A_RESERVATION makes the size the reserve, not the
  // initial commit, as the main thread's header value is.
  const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &thread_main,
                                          const_cast<std::function<void()>*>(&job),
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // _beginthreadex reports failure as 0, unlike _beginthread, which returns -1.
  if (handle == 0) {
    return fail("_beginthreadex failed with error " + std::to_string(GetLastError()));
  }
  // The handle from _beginthreadex is the caller's to close; the owner does so on return, after
  // the wait.
  const thread_handle thread(reinterpret_cast<HANDLE>(handle));
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

std::size_t current_stack_size_for_testing() noexcept {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  // The limits span the whole reserved range, committed or not.
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
}

}  // namespace quenfold::shell::os
