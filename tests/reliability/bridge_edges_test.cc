// Malformed bridge calls through the whole program (start-up routine,
// configuration, access table, opener facility) on the headless backend:
// bodies that are not JSON or do not carry the key get no answer; wrong
// types, unknown members, huge and deeply nested bodies get their refusal or
// their answer, and the program ends normally afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "lib/startup.h"
#include "shell/core/bridge_limits.h"
#include "shell/facilities/opener/platform.h"
#include "shell/headless/headless_backend.h"

namespace quenfold::testing {
namespace {

// Records the addresses it is asked to open.
class opened_list final : public shell::opener::platform {
 public:
  shell::result<void> open_url(std::string_view address) override {
    std::lock_guard lock(m_mutex);
    m_opened.emplace_back(address);
    return {};
  }
  shell::opener::reveal_result reveal_in_folder(const std::filesystem::path&,
                                                std::span<const std::filesystem::path>) override {
    return {};
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(m_mutex);
    return m_opened;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_opened;
};

class inert_facility final : public shell::facility {
 public:
  shell::result<void> initialize(shell::app&, const nlohmann::json&) override { return {}; }
};

struct reply {
  bool ok = false;
  std::string payload;
  bool operator==(const reply&) const = default;
};
void PrintTo(const reply& r, std::ostream* os) {
  *os << (r.ok ? "ok " : "refused ") << r.payload.substr(0, 200);
}

struct run_result {
  int status = -1;
  std::string err;
  std::vector<std::optional<reply>> replies;
};

// Sends each body (with "$KEY" replaced by the bridge key) from the service's
// www origin in `main`, waits for every answer that will come, then closes
// the window.
run_result run_bodies(const std::vector<std::string>& bodies,
                      const std::shared_ptr<opened_list>& platform) {
  run_result out;
  out.replies.resize(bodies.size());
  std::ostringstream err;
  shell::headless::headless_backend* backend = nullptr;
  startup_environment env;
  env.args = {"/usr/bin/quenfold"};
  env.err = &err;
  env.opener_platform = platform;
  env.make_facility = [](std::string_view name,
                         const startup_environment& e) -> std::unique_ptr<shell::facility> {
    if (name == "opener")
      return make_program_facility(name, e);
    return std::make_unique<inert_facility>();
  };
  env.make_backend = [&backend] {
    auto b = std::make_unique<shell::headless::headless_backend>();
    backend = b.get();
    return b;
  };
  env.setup = [&](shell::app& application) -> shell::result<void> {
    if (auto done = program_setup_hook(application); !done)
      return done;
    application.post([&, app = &application] {
      for (std::size_t i = 0; i < bodies.size(); ++i) {
        std::string body = bodies[i];
        for (auto at = body.find("$KEY"); at != std::string::npos; at = body.find("$KEY"))
          body.replace(at, 4, app->bridge_key());
        backend->call_bridge_for_testing("main", config::service_origin(), std::move(body),
                                         [&out, i](bool ok, const std::string& payload) {
                                           out.replies[i] = reply{ok, payload};
                                         });
      }
      // A large call is read on a worker, then run (maybe on a worker
      // again): two rounds leave every answer posted before the close.
      app->workers().wait_idle();
      app->post([app] {
        app->workers().wait_idle();
        app->post([app] { (void)app->find_window("main")->close(); });
      });
    });
    return {};
  };
  out.status = run_startup(std::move(env));
  out.err = err.str();
  return out;
}

std::string call(const std::string& name, const std::string& args) {
  return R"({"key":"$KEY","name":)" + name + R"(,"args":)" + args + "}";
}
std::string open_url(const std::string& args) {
  return call(R"("plugin:opener|open_url")", args);
}
reply invalid(const std::string& arg, const std::string& reason) {
  return {false, "invalid args `" + arg + "` for command `open_url`: " + reason};
}

struct edge {
  const char* what;
  std::string body;
  std::optional<reply> expected;  // nullopt: no answer
};

const reply kDone{true, "null"};
const reply kNoName{false, "invalid bridge call: `name` must be a string"};

// Runs the calls in one program and checks every answer and what was opened.
void expect_answers(const std::vector<edge>& edges, const std::vector<std::string>& opened) {
  std::vector<std::string> bodies;
  bodies.reserve(edges.size());
  for (const auto& e : edges)
    bodies.push_back(e.body);
  const auto platform = std::make_shared<opened_list>();
  const auto run = run_bodies(bodies, platform);
  ASSERT_EQ(run.status, 0) << run.err;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    SCOPED_TRACE(edges[i].what);
    EXPECT_EQ(run.replies[i], edges[i].expected);
  }
  // Large calls are read on a worker, so they may run in another order.
  auto got = platform->opened();
  auto want = opened;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// Small enough to run under valgrind as well (see CMakeLists.txt).
TEST(BridgeEdges, MalformedCallsGetTheirRefusalOrNoAnswer) {
  expect_answers(
      {
          {"empty body", "", std::nullopt},
          {"truncated JSON", R"({"key":"$KEY","name":"plugin:opener|open_url")", std::nullopt},
          {"a JSON array", R"(["$KEY","plugin:opener|open_url"])", std::nullopt},
          {"a JSON string", R"("$KEY")", std::nullopt},
          {"invalid UTF-8 inside a string", open_url("{\"url\":\"https://a.example/\xFF\"}"),
           std::nullopt},
          {"a lone surrogate escape", open_url(R"({"url":"https://a.example/\ud800"})"),
           invalid("url", "lone surrogate U+D800 in a string")},
          {"key as a number", R"({"key":12345,"name":"plugin:opener|open_url","args":{}})",
           std::nullopt},
          {"key inside an array", R"({"key":["$KEY"],"name":"plugin:opener|open_url"})",
           std::nullopt},
          {"no name", R"({"key":"$KEY","args":{}})", kNoName},
          {"name as a number", call("7", "{}"), kNoName},
          {"name as an array", call(R"(["plugin:opener|open_url"])", "{}"), kNoName},
          {"name with a NUL", call(R"("plugin:opener|open_url\u0000")", "{}"),
           reply{false, std::string("Command plugin:opener|open_url\0 not allowed by ACL", 50)}},
          {"args as an array", open_url(R"(["https://a.example/"])"),
           invalid("url", "command open_url missing required key url")},
          {"args as a string", open_url(R"("https://a.example/")"),
           invalid("url", "command open_url missing required key url")},
          {"url as a number", open_url(R"({"url":1})"),
           invalid("url", "invalid type: number, expected a string")},
          {"url as null", open_url(R"({"url":null})"),
           invalid("url", "invalid type: null, expected a string")},
          {"with as an object", open_url(R"({"url":"https://a.example/","with":{}})"),
           invalid("with", "invalid type: object, expected a string")},
          {"unknown members in the message and the arguments",
           R"({"key":"$KEY","name":"plugin:opener|open_url","origin":"x","__proto__":{},)"
           R"("args":{"url":"https://a.example/u","target":"_self","constructor":1}})",
           kDone},
      },
      {"https://a.example/u"});
}

TEST(BridgeEdges, HugeAndDeeplyNestedCallsAreAnswered) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string mib(1 << 20, 'a');
  expect_answers(
      {
          {"a 1 MiB address", open_url(R"({"url":"https://a.example/)" + mib + R"("})"), kDone},
          {"3 MiB of unknown members",
           R"({"key":"$KEY","pad":")" + std::string(3 << 20, 'p') +
               R"(","name":"plugin:opener|open_url","args":{"url":"https://a.example/pad"}})",
           kDone},
          {"a body over the limit, unread",
           R"({"key":"$KEY","pad":")" + std::string(shell::kMaxBridgeBody, 'p') +
               R"(","name":"plugin:opener|open_url","args":{"url":"https://a.example/big"}})",
           reply{false, shell::kBridgeTooLarge}},
          {"arguments nested 100000 deep",
           open_url(R"({"url":"https://a.example/deep","deep":)" + deep + "}"), kDone},
          {"a name nested 100000 deep", call(deep, "{}"), kNoName},
      },
      {"https://a.example/" + mib, "https://a.example/pad", "https://a.example/deep"});
}

}  // namespace
}  // namespace quenfold::testing
