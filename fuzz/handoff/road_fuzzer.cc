// Fuzzes the whole road from a later launch's argument list to the redeem
// navigation: the second-instance handler, the deep-link facility's intake,
// the new-URL event, the listener and the handler, on a live application.
// The input is the argument list, NUL-separated. No crash; at most one
// navigation, a redeem address, issued exactly when the list carries a
// deep link with a code; the window is brought forward every time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "lib/deep_link_handler.h"
#include "lib/new_url_listener.h"
#include "lib/second_instance.h"
#include "redeem_invariant.h"
#include "shell/facilities/deep_link/deep_link.h"
#include "shell/headless/headless_backend.h"

namespace {

using namespace quenfold;

struct fixture {
  std::shared_ptr<shell::headless::journal> log = std::make_shared<shell::headless::journal>();
  std::unique_ptr<shell::app> application;
  shell::deep_link::deep_link_facility* links = nullptr;

  fixture() {
    auto b = shell::builder::create();
    auto config = config::build_app_config();
    if (!b || !config)
      std::abort();
    b->add_facility(std::make_unique<shell::deep_link::deep_link_facility>(
        std::vector<std::string>{"/q"}, nullptr));
    auto built = b->build(std::move(*config), std::make_unique<shell::headless::headless_backend>(
                                                  shell::headless::options{}, log));
    if (!built || !built->application)
      std::abort();
    application = std::move(built->application);
    links = application->facility_as<shell::deep_link::deep_link_facility>();
    if (links == nullptr)
      std::abort();
    shell::window_options main;
    main.label = config::kMainWindowLabel;
    main.url = *web::parse(config::start_address());
    if (!application->create_window(std::move(main)))
      std::abort();
    application->listen(
        std::string(shell::deep_link::kNewUrlEvent),
        [app = application.get()](std::string_view payload) { on_new_url(*app, payload); });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fixture f;
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (true) {
    const std::size_t nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos)
      break;
    rest.remove_prefix(nul + 1);
  }
  auto* main = f.log->find("main");
  main->navigations.clear();
  f.log->events.clear();

  handle_second_instance(*f.application, args, "");

  const auto link = shell::deep_link::deep_link_in(args, f.links->schemes());
  const bool redeems = link && redeem_address_for(*link).has_value();
  if (main->navigations.size() != (redeems ? 1u : 0u))
    fuzzing::broken("navigation count does not match the argument list");
  for (const auto& n : main->navigations)
    fuzzing::check_redeem_address(n);
  if (f.log->events.size() < 3 || f.log->events.back() != "focus main")
    fuzzing::broken("the window was not brought forward");
  return 0;
}
