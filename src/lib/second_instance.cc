/*
 * Later launches reach handle_second_instance, which either queues their arguments or acts on them
 * at once. An application's entry in the held() map is the switch: hold adds it, release removes
 * it and replays the queue. No lock guards the map, so calls must stay on the main thread.
 */
#include "lib/second_instance.h"

#include <map>
#include <utility>
#include <vector>

#include "config/config.h"
#include "shell/facilities/deep_link/deep_link.h"

namespace quenfold {
namespace {

// Launches held per application while its setup hook runs; main thread only.
std::map<const shell::app*, std::vector<std::vector<std::string>>>& held() {
  static std::map<const shell::app*, std::vector<std::vector<std::string>>> launches;
  return launches;
}

}  // namespace

void hold_second_instances(shell::app& application) {
  held().try_emplace(&application);
}

void release_second_instances(shell::app& application) {
  const auto found = held().find(&application);
  if (found == held().end())
    return;
  const auto launches = std::move(found->second);
  // Erased before the replay, as handle_second_instance would otherwise find the entry and queue
  // each launch again.
  held().erase(found);
  for (const auto& args : launches)
    handle_second_instance(application, args, {});
}

void handle_second_instance(shell::app& application, std::span<const std::string> args,
                            std::string_view /*working_directory*/) {
  if (const auto found = held().find(&application); found != held().end()) {
    // Copies the strings, since the span only borrows them and the replay comes later.
    found->second.emplace_back(args.begin(), args.end());
    return;
  }
  if (auto* links = application.facility_as<shell::deep_link::deep_link_facility>())
    links->accept_argument_list(args);
  shell::window* main = application.find_window(config::kMainWindowLabel);
  if (main == nullptr)
    return;
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

}  // namespace quenfold
