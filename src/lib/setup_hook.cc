#include "lib/deep_link_handler.h"
#include "lib/main_window.h"
#include "lib/new_url_listener.h"
#include "lib/second_instance.h"
#include "lib/startup.h"
#include "shell/facilities/deep_link/deep_link.h"

namespace quenfold {

namespace {

// Holds later launches for the whole hook and hands them on, in arrival
// order, on every way out of it.
class held_launches {
 public:
  explicit held_launches(shell::app& application) : m_app(application) {
    hold_second_instances(m_app);
  }
  held_launches(const held_launches&) = delete;
  held_launches& operator=(const held_launches&) = delete;
  ~held_launches() { release_second_instances(m_app); }

 private:
  shell::app& m_app;
};

}  // namespace

shell::result<void> program_setup_hook(shell::app& application) {
  const held_launches held(application);
  auto main = create_main_window(application);
  if (!main)
    return tl::unexpected(std::move(main.error()));

  // The deep-link part. Every failure here is silent and the hook goes on.
  auto* links = application.facility_as<shell::deep_link::deep_link_facility>();
  if (links == nullptr)
    return {};
  // Off the main thread: reading and writing the desktop's handler entries
  // takes a few milliseconds the first page load need not wait for.
  application.workers().submit([links] { (void)links->register_all_schemes(); });
  application.listen(
      std::string(shell::deep_link::kNewUrlEvent),
      [&application](std::string_view payload) { on_new_url(application, payload); });
  // A link from the command line was announced before anyone listened:
  // handle it from the current list, once.
  if (const auto current = links->current()) {
    for (const auto& link : *current)
      handle_deep_link(application, link);
  }
  return {};
}

}  // namespace quenfold
