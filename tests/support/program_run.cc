/*
 * run_program fills a start-up environment, hands it to run_startup and gathers the result once
 * that returns. The setup hook opens the second window and posts a task that sends the calls, with
 * their text built by body_for. Callbacks put each answer into the slot with its call's index. The
 * closures hold references to locals of run_program, so they must not run after it returns.
 */
#include "program_run.h"

#include <sstream>

#include "config/config.h"
#include "inert_facility.h"
#include "lib/startup.h"
#include "shell/headless/headless_backend.h"

namespace quenfold::testing {
namespace {

// The first match wins: raw_body, then not_json, then a JSON object. A missing key has no branch,
// so the object gets no "key" unless `extra` brings one.
std::string body_for(const bridge_call& call, const std::string& key) {
  if (call.raw_body) {
    std::string body = *call.raw_body;
    // The search resumes behind the inserted key, so a key that itself held "$KEY" could not loop
    // forever.
    for (auto at = body.find("$KEY"); at != std::string::npos;
         at = body.find("$KEY", at + key.size()))
      body.replace(at, 4, key);
    return body;
  }
  if (call.key == key_kind::not_json)
    return "key=" + key + "&name=" + call.name;
  nlohmann::json message = call.extra;
  if (call.key == key_kind::right) {
    message["key"] = key;
  } else if (call.key == key_kind::altered) {
    // Changing just the last character keeps the length: a final 'a' becomes 'b', any other
    // becomes 'a'. The key must not be empty.
    std::string other = key;
    other.back() = other.back() == 'a' ? 'b' : 'a';
    message["key"] = other;
  }
  message["name"] = call.name;
  if (!call.raw_args) {
    message["args"] = call.args;
    return message.dump();
  }
  // Raw text may be invalid JSON, so it cannot pass through the json type; a null is dumped and
  // then swapped for it as text.
  message["args"] = nullptr;
  std::string text = message.dump();
  const std::string placeholder = "\"args\":null";
  text.replace(text.find(placeholder), placeholder.size(), "\"args\":" + *call.raw_args);
  return text;
}

}  // namespace

std::string www_origin() {
  return config::service_origin();
}
std::string bare_origin() {
  return "https://" + std::string(config::service_domain());
}
std::string local_origin() {
  return shell::headless::options{}.local_origin;
}

run_result run_program(std::span<const bridge_call> calls, const run_options& options) {
  run_result out;
  // Sized before the run, so a call without an answer keeps its nullopt.
  out.replies.resize(calls.size());
  out.main_thread = std::this_thread::get_id();
  std::ostringstream err;
  std::shared_ptr<shell::headless::journal> log = std::make_shared<shell::headless::journal>();
  shell::headless::headless_backend* backend = nullptr;

  startup_environment env;
  env.args = {"/usr/bin/quenfold"};
  env.err = &err;
  env.opener_platform = options.platform;
  env.make_facility = [](std::string_view name,
                         const startup_environment& e) -> std::unique_ptr<shell::facility> {
    if (name == "opener")
      return make_program_facility(name, e);
    return std::make_unique<inert_facility>();
  };
  if (options.adjust_table) {
    env.build_config = [adjust = options.adjust_table] {
      auto c = config::build_app_config();
      if (c)
        adjust(c->access);
      return c;
    };
  }
  env.make_backend = [&backend, log] {
    auto b = std::make_unique<shell::headless::headless_backend>(shell::headless::options{}, log);
    backend = b.get();
    return b;
  };
  env.setup = [&](shell::app& application) -> shell::result<void> {
    if (auto done = program_setup_hook(application); !done)
      return done;
    shell::window_options other;
    other.label = kOtherWindow;
    other.url = web::parse(config::start_address()).value();
    if (auto w = application.create_window(std::move(other)); !w)
      return tl::unexpected(std::move(w.error()));

    // The nested tasks copy `app`, because the closure that posted them may be gone when they run.
    application.post([&, app = &application] {
      for (std::size_t i = 0; i < calls.size(); ++i) {
        backend->call_bridge_for_testing(calls[i].window, calls[i].origin,
                                         body_for(calls[i], app->bridge_key()),
                                         [&out, i](bool ok, std::string payload) {
                                           out.replies[i] = bridge_reply{ok, std::move(payload)};
                                         });
      }
      // Every answer is now queued on the loop or being made on a worker; a
      // large call was read on a worker first and runs in a second round.
      app->workers().wait_idle();
      app->post([app] {
        app->workers().wait_idle();
        // Runs after the replies the workers queued.
        app->post([app] {
          for (const char* label : {"main", kOtherWindow}) {
            if (auto* w = app->find_window(label))
              (void)w->close();
          }
        });
      });
    });
    return {};
  };

  out.status = run_startup(std::move(env));
  out.err = err.str();
  out.local_origin = local_origin();
  // No `main` window in the journal, as after a failed start, leaves the scripts empty.
  if (const auto* main = log->find("main"))
    out.main_scripts = main->scripts;
  return out;
}

}  // namespace quenfold::testing
