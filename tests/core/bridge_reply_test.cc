// Replies to bridge calls reach a window only while it lives: a blocking
// command that finishes after its window closed answers no one; and a closed
// window's operations reach no backend.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge_reply.h"
#include "shell/core/app.h"
#include "shell/headless/headless_backend.h"

namespace quenfold::shell {
namespace {

// One blocking command, "wait", that answers "done" once the gate opens.
class gated_facility final : public facility {
 public:
  static constexpr std::string_view kName = "gated";

  explicit gated_facility(std::shared_future<void> gate) : m_gate(std::move(gate)) {
    m_wait.run = [this](const invocation&) -> result<nlohmann::json> {
      m_gate.wait();
      return nlohmann::json("done");
    };
    m_wait.blocking = true;
  }
  result<void> initialize(app&, const nlohmann::json&) override { return {}; }
  const command* find_command(std::string_view name) const override {
    return name == "wait" ? &m_wait : nullptr;
  }

 private:
  std::shared_future<void> m_gate;
  command m_wait;
};

using reply = quenfold::testing::bridge_reply;

TEST(BridgeReplies, AReplyAfterItsWindowClosedIsDropped) {
  std::promise<void> open_gate;
  auto b = builder::create();
  ASSERT_TRUE(b.has_value());
  b->add_facility(std::make_unique<gated_facility>(open_gate.get_future().share()));

  app_config config;
  std::vector<access_entry> entries;
  entries.push_back({.local = true,
                     .remote = std::nullopt,
                     .windows = {"a", "b"},
                     .webviews = {},
                     .scope = std::nullopt});
  config.access.allowed.emplace("plugin:gated|wait", std::move(entries));
  auto be = std::make_unique<headless::headless_backend>();
  headless::headless_backend* backend = be.get();

  std::optional<reply> to_a;
  std::optional<reply> to_b;
  b->setup([&](app& application) -> result<void> {
    for (const char* label : {"a", "b"}) {
      window_options w;
      w.label = label;
      w.url = *web::parse("https://example.org/");
      if (auto made = application.create_window(std::move(w)); !made)
        return tl::unexpected(made.error());
    }
    application.post([&, a = &application] {
      const std::string body =
          R"({"key":")" + a->bridge_key() + R"(","name":"plugin:gated|wait","args":{}})";
      const std::string origin = backend->local_origin();
      backend->call_bridge_for_testing("a", origin, body, [&](bool ok, std::string p) {
        to_a = reply{ok, std::move(p)};
      });
      backend->call_bridge_for_testing("b", origin, body, [&](bool ok, std::string p) {
        to_b = reply{ok, std::move(p)};
      });
      backend->close_for_testing("a");
      open_gate.set_value();
      a->workers().wait_idle();
      // Runs after the replies the commands posted.
      a->post([backend] { backend->close_for_testing("b"); });
    });
    return {};
  });

  auto built = b->build(std::move(config), std::move(be));
  ASSERT_TRUE(built.has_value()) << built.error().message;
  ASSERT_TRUE(built->application);
  const auto status = built->application->run();
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(to_b, (reply{true, "\"done\""}));
  EXPECT_EQ(to_a, std::nullopt);
}

TEST(ClosedWindow, EveryOperationFailsInTheCoreOnceTheBackendReportedItGone) {
  auto b = builder::create();
  ASSERT_TRUE(b.has_value());
  auto be = std::make_unique<headless::headless_backend>();
  headless::headless_backend* backend = be.get();
  std::vector<std::string> errors;
  b->setup([&](app& application) -> result<void> {
    window_options w;
    w.label = "main";
    w.url = *web::parse("https://example.org/");
    if (auto made = application.create_window(std::move(w)); !made)
      return tl::unexpected(made.error());
    application.post([&, a = &application] {
      backend->close_for_testing("main");
      // The window is still found until the backend's callback has returned.
      window* closed = a->find_window("main");
      ASSERT_NE(closed, nullptr);
      for (const auto& r :
           {closed->navigate(*web::parse("https://example.org/next")), closed->unminimize(),
            closed->show(), closed->set_focus(), closed->close()}) {
        errors.push_back(r ? std::string("ok") : r.error().message);
      }
    });
    return {};
  });
  auto built = b->build(app_config{}, std::move(be));
  ASSERT_TRUE(built.has_value()) << built.error().message;
  ASSERT_TRUE(built->application);
  const auto status = built->application->run();
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(errors, std::vector<std::string>(5, "window is closed"));
}

}  // namespace
}  // namespace quenfold::shell
