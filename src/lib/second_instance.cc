#include "lib/second_instance.h"

#include "config/config.h"
#include "shell/facilities/deep_link/deep_link.h"

namespace quenfold {

void handle_second_instance(shell::app& application, std::span<const std::string> args,
                            std::string_view /*working_directory*/) {
  if (auto* links = application.facility_as<shell::deep_link::deep_link_facility>("deep-link"))
    links->accept_argument_list(args);
  shell::window* main = application.find_window(config::kMainWindowLabel);
  if (main == nullptr)
    return;
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

}  // namespace quenfold
