// Bridge call decoding: arbitrary message bodies, from an origin and a window
// the input picks, through the real dispatch of a running application (the
// program's access table and the opener facility over an OS service that
// does nothing) on the headless backend.
//
// Input: byte 0 picks the attested origin, byte 1 the window, the rest is the
// body; every "$KEY" in it becomes this process's bridge key, so the fuzzer
// reaches past the key check.
//
// Whatever the input: a body that is not a JSON object carrying the key gets
// no answer; a call gets at most one answer; a success is only ever one of
// the two granted commands, from a granted origin, in `main`, and is JSON.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "shell/core/app.h"
#include "shell/facilities/opener/opener_facility.h"
#include "shell/facilities/opener/platform.h"
#include "shell/headless/headless_backend.h"
#include "web/url.h"

namespace quenfold::fuzzing {
namespace {

// Accepts every request and does nothing: the fuzzer must not open anything.
class inert_platform final : public shell::opener::platform {
 public:
  shell::result<void> open_url(std::string_view) override { return {}; }
  shell::opener::reveal_result reveal_in_folder(const std::filesystem::path&,
                                                std::span<const std::filesystem::path>) override {
    return {};
  }
};

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "bridge invariant broken: %s\n", what);
  std::abort();
}

const std::string kOrigins[] = {
    config::service_origin(),
    "https://" + std::string(config::service_domain()),
    shell::headless::options{}.local_origin,
    config::service_origin() + ":443",
    "http://" + config::www_host(),
    config::service_origin() + ":8443",
    "https://" + config::www_host() + ".evil.test",
    "https://evil.test",
    "null",
    "",
    shell::headless::options{}.local_origin + ".evil.test",
    "blob:" + config::service_origin(),
};
constexpr const char* kWindows[] = {"main", "other"};

// The application, on a loop thread of its own for the whole run.
struct harness {
  std::mutex mutex;
  std::condition_variable changed;
  shell::app* application = nullptr;
  shell::headless::headless_backend* backend = nullptr;
  bool done = false;
};

harness& started() {
  static harness* h = [] {
    auto* fresh = new harness;
    std::thread([fresh] {
      auto b = shell::builder::create();
      auto config = config::build_app_config();
      if (!b || !config)
        broken("the application cannot be built");
      b->add_facility(
          std::make_unique<shell::opener::opener_facility>(std::make_shared<inert_platform>()));
      b->setup([fresh](shell::app& a) -> shell::result<void> {
        for (const char* label : kWindows) {
          shell::window_options o;
          o.label = label;
          o.url = web::parse(config::start_address()).value();
          if (auto w = a.create_window(std::move(o)); !w)
            return tl::unexpected(std::move(w.error()));
        }
        std::lock_guard lock(fresh->mutex);
        fresh->application = &a;
        fresh->changed.notify_all();
        return {};
      });
      auto backend = std::make_unique<shell::headless::headless_backend>();
      auto* raw = backend.get();
      auto outcome = b->build(std::move(*config), std::move(backend));
      if (!outcome || !outcome->application)
        broken("the application cannot be built");
      {
        std::lock_guard lock(fresh->mutex);
        fresh->backend = raw;
      }
      // Runs until the process ends; the application is never torn down.
      (void)outcome->application->run();
      broken("the loop ended");
    }).detach();
    std::unique_lock lock(fresh->mutex);
    fresh->changed.wait(lock, [fresh] { return fresh->application != nullptr; });
    return fresh;
  }();
  return *h;
}

bool carries_key(std::string_view body, const std::string& key) {
  const auto message = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object())
    return false;
  const auto k = message.find("key");
  return k != message.end() && k->is_string() && k->get_ref<const std::string&>() == key;
}

bool granted_origin(const std::string& origin) {
  if (origin == shell::headless::options{}.local_origin)
    return true;
  const auto u = web::parse(origin);
  return u && u->scheme() == "https" && !u->port().has_value() &&
         (u->host() == config::www_host() || u->host() == config::service_domain());
}

bool granted_name(std::string_view body) {
  const auto message = nlohmann::json::parse(body, nullptr, false);
  const auto name = message.find("name");
  if (name == message.end() || !name->is_string())
    return false;
  const auto& n = name->get_ref<const std::string&>();
  return n == "plugin:opener|open_url" || n == "plugin:opener|reveal_item_in_dir";
}

}  // namespace
}  // namespace quenfold::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenfold::fuzzing;
  if (size < 2)
    return 0;
  harness& h = started();
  const std::string origin = kOrigins[data[0] % std::size(kOrigins)];
  const char* window = kWindows[data[1] % std::size(kWindows)];
  std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string& key = h.application->bridge_key();
  for (std::size_t at = body.find("$KEY"); at != std::string::npos; at = body.find("$KEY", at))
    body.replace(at, 4, key), at += key.size();

  int answers = 0;
  bool ok = false;
  std::string payload;
  {
    std::lock_guard lock(h.mutex);
    h.done = false;
  }
  h.application->post([&] {
    h.backend->call_bridge_for_testing(window, origin, body, [&](bool good, std::string text) {
      ++answers;
      ok = good;
      payload = std::move(text);
    });
    // Queue the end marker behind any answer a worker posts.
    h.application->workers().wait_idle();
    h.application->post([&] {
      std::lock_guard lock(h.mutex);
      h.done = true;
      h.changed.notify_all();
    });
  });
  {
    std::unique_lock lock(h.mutex);
    h.changed.wait(lock, [&] { return h.done; });
  }

  if (answers > 1)
    broken("a call was answered more than once");
  if (answers == 1 && !carries_key(body, key))
    broken("a call without the key was answered");
  if (answers == 1 && ok) {
    if (std::string_view(window) != "main")
      broken("a call from a window other than main succeeded");
    if (!granted_origin(origin))
      broken("a call from an origin outside the grant succeeded");
    if (!granted_name(body))
      broken("a command outside the grant succeeded");
    if (!nlohmann::json::accept(payload))
      broken("a success is not JSON");
  }
  return 0;
}
