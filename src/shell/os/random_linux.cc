#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shell/os/random.h"

namespace quenfold::shell::os {

result<void> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom blocks only until the kernel pool is first initialised.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(std::string("getrandom failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace quenfold::shell::os
