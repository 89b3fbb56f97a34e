// Fuzzes the new-URL listener on a live application (headless backend, a
// window `main`): no crash, and every navigation it issues is a redeem
// address, one for each address of an accepted payload that carries a code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "config/config.h"
#include "lib/deep_link_handler.h"
#include "lib/new_url_listener.h"
#include "redeem_invariant.h"
#include "shell/headless/headless_backend.h"

namespace {

using namespace quenfold;

struct fixture {
  std::shared_ptr<shell::headless::journal> log = std::make_shared<shell::headless::journal>();
  std::unique_ptr<shell::app> application;

  fixture() {
    auto b = shell::builder::create();
    auto config = config::build_app_config();
    if (!b || !config)
      std::abort();
    auto built = b->build(std::move(*config), std::make_unique<shell::headless::headless_backend>(
                                                  shell::headless::options{}, log));
    if (!built || !built->application)
      std::abort();
    application = std::move(built->application);
    shell::window_options main;
    main.label = config::kMainWindowLabel;
    main.url = *web::parse(config::start_address());
    if (!application->create_window(std::move(main)))
      std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fixture f;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto* main = f.log->find("main");
  main->navigations.clear();
  f.log->events.clear();

  on_new_url(*f.application, payload);

  std::size_t expected = 0;
  if (const auto addresses = parse_new_url_payload(payload)) {
    for (const auto& a : *addresses)
      expected += redeem_address_for(a).has_value() ? 1 : 0;
  }
  if (main->navigations.size() != expected)
    fuzzing::broken("navigations do not match the payload's codes");
  for (const auto& n : main->navigations)
    fuzzing::check_redeem_address(n);
  return 0;
}
