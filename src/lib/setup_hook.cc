#include "lib/main_window.h"
#include "lib/startup.h"

namespace quenfold {

shell::result<void> program_setup_hook(shell::app& application) {
  auto main = create_main_window(application);
  if (!main)
    return tl::unexpected(std::move(main.error()));
  return {};
}

}  // namespace quenfold
