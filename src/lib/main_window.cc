/*
 * Turns the configured start address and fixed window options into a single create_window call,
 * whose result, error included, goes back to the caller unchanged.
 */
#include "lib/main_window.h"

#include "config/config.h"
#include "page/page.h"

namespace quenfold {

shell::result<shell::window*> create_main_window(shell::app& application) {
  auto start = web::parse(config::start_address());
  if (!start) {
    return shell::fail_fatal("valid start url: " + std::string(web::describe(start.error())));
  }
  shell::window_options options;
  // handle_second_instance looks the window up by this same label.
  options.label = config::kMainWindowLabel;
  options.url = std::move(start).value();
  options.title = config::kProductName;
  options.inner = kMainWindowInner;
  options.limits.min = kMainWindowMin;
  options.center = true;
  options.scripts.emplace_back(page::integration_script());
  options.native_drag_drop = false;
  return application.create_window(std::move(options));
}

}  // namespace quenfold
