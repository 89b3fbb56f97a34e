/*
 * Runs a job on a pthread with a chosen stack size and blocks until it ends, and reads back the
 * calling thread's stack size. The job and name travel by pointer in a record on the caller's
 * stack, which stays alive because the caller joins before returning.
 */
#include <pthread.h>

#include <cstring>
#include <string>

#include "shell/base/owner.h"
#include "shell/os/thread.h"

namespace quenfold::shell::os {
namespace {

// Initialised thread attributes, destroyed with their owner.
void destroy_attr(pthread_attr_t* attr) noexcept {
  pthread_attr_destroy(attr);
}
using attr_owner = unique_handle<pthread_attr_t*, &destroy_attr>;

struct start_data {
  const std::function<void()>* job;
  const char* name;
};

void* thread_main(void* arg) {
  auto* data = static_cast<start_data*>(arg);
  if (data->name != nullptr) {
    // Linux refuses a name longer than 15 characters; the result is ignored, so the job still
    // runs, just without that name.
    pthread_setname_np(pthread_self(), data->name);
  }
  (*data->job)();
  return nullptr;
}

}  // namespace

result<void> run_on_thread(std::size_t stack_bytes, const char* name,
                           const std::function<void()>& job) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    return fail("thread attributes rejected the stack size");
  const attr_owner initialised(&attr);
  if (pthread_attr_setstacksize(&attr, stack_bytes) != 0)
    return fail("thread attributes rejected the stack size");
  start_data data{&job, name};
  pthread_t thread{};
  if (const int rc = pthread_create(&thread, &attr, &thread_main, &data); rc != 0) {
    return fail(std::string("pthread_create failed: ") + std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  return {};
}

std::size_t current_stack_size_for_testing() noexcept {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0)
    return 0;
  // pthread_getattr_np initialises attr itself, so it has to be destroyed here too.
  const attr_owner initialised(&attr);
  std::size_t size = 0;
  if (pthread_attr_getstacksize(&attr, &size) != 0)
    size = 0;
  return size;
}

}  // namespace quenfold::shell::os
