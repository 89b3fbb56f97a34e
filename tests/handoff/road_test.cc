// The whole sign-in road on the headless backend: the program's own start-up
// routine, single-instance and deep-link facilities and setup hook, with a
// recording scheme registrar and the loopback instance channel standing in
// for the OS.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "lib/deep_link_handler.h"
#include "lib/second_instance.h"
#include "lib/startup.h"
#include "loopback_channel.h"
#include "shell/facilities/deep_link/deep_link.h"
#include "shell/headless/headless_backend.h"

namespace quenfold {
namespace {

using namespace std::string_literals;
using shell::headless::headless_backend;
using shell::headless::journal;
using testing::loopback_hub;
using strings = std::vector<std::string>;

const std::string kProgram = "/usr/bin/quenfold";

// Builds the address the main window must be sent to. The code goes in as given, so callers pass
// it already encoded: a%2Bb ends up as code=a%2Bb.
std::string redeem(std::string_view encoded_code) {
  return config::service_origin() + "/api/desktop/redeem?code=" + std::string(encoded_code);
}

class recording_registrar final : public shell::deep_link::scheme_registrar {
 public:
  strings calls;
  bool fail = false;
  tl::expected<void, shell::deep_link::registration_error> register_scheme(
      const shell::deep_link::registration_request& r) override {
    // Recorded before the failure check, so a launch whose registration fails still leaves its
    // call to count.
    calls.push_back(std::string(r.scheme) + " " + std::string(r.identifier));
    if (fail)
      return tl::unexpected(shell::deep_link::registration_error{
          shell::deep_link::registration_error::kind::executable_path, 0, "no path"});
    return {};
  }
};

// The opener plays no part in the sign-in road.
class idle_facility final : public shell::facility {
 public:
  shell::result<void> initialize(shell::app&, const nlohmann::json&) override { return {}; }
};

// One launch of the program. `steps` run on its main loop one after another
// once the setup hook is done; then the main window is closed.
struct process {
  std::shared_ptr<journal> log = std::make_shared<journal>();
  std::ostringstream err;
  std::shared_ptr<recording_registrar> registrar = std::make_shared<recording_registrar>();
  std::vector<std::function<void()>> steps;
  shell::app* application = nullptr;  // while its loop runs
  // Not owned. Set while the backend is being made and cleared when run ends, so steps may use it
  // but code after run may not.
  headless_backend* backend = nullptr;

  // Wires a startup environment to the test doubles, hands it to run_startup and returns its exit
  // status. The call blocks until the launch is over, so a launch made inside another's step is
  // finished before that step goes on. Launches that should know of each other need the same hub.
  int run(const std::shared_ptr<loopback_hub>& hub, strings args, std::string cwd = "/home/u") {
    auto channel = hub->make_channel();
    startup_environment e;
    e.args = std::move(args);
    e.working_directory = std::move(cwd);
    e.err = &err;
    e.scheme_registrar = registrar;
    e.instance_channel = channel;
    // Just the opener is swapped; other names go to the program's own factory, so the
    // single-instance and deep-link facilities are the real ones.
    e.make_facility = [](std::string_view name,
                         const startup_environment& env) -> std::unique_ptr<shell::facility> {
      if (name == "opener")
        return std::make_unique<idle_facility>();
      return make_program_facility(name, env);
    };
    e.make_backend = [this, channel] {
      auto b = std::make_unique<headless_backend>(shell::headless::options{}, log);
      backend = b.get();
      // Gives the channel a way onto this launch's loop. A handed-over message is therefore posted
      // there, not handled within the sender's call.
      channel->attach_loop_for_testing(
          [raw = b.get()](std::function<void()> t) { raw->post(std::move(t)); });
      // Queues the chain of steps while the backend is still owned here. After the return it
      // belongs to the startup routine, and run_step reaches it through the raw pointer.
      b->post([this] { run_step(0); });
      return b;
    };
    e.setup = [this](shell::app& a) {
      application = &a;
      return program_setup_hook(a);
    };
    const int status = run_startup(std::move(e));
    application = nullptr;
    backend = nullptr;
    return status;
  }

  void run_step(std::size_t i) {
    // With n steps the index runs from 0 to n, and call n closes the main window, which ends the
    // loop and lets run return. An empty list closes it at once.
    if (i == steps.size()) {
      backend->close_for_testing("main");
      return;
    }
    steps[i]();
    // Deliveries queued by this step run before the next step.
    backend->post([this, i] { run_step(i + 1); });
  }

  // The journal's events after the main window was created.
  strings after_window() const {
    // Can be called in mid-run too, because the closing pair is cut off only if it is there. A
    // launch without a main window yields a marker string, so it can't pass for one where nothing
    // happened.
    const auto& ev = log->events;
    auto it = std::find(ev.begin(), ev.end(), "create_window main");
    if (it == ev.end())
      return {"(no main window)"};
    strings out(it + 1, ev.end());
    // The close at the end is the test's own doing.
    if (out.size() >= 2 && out[out.size() - 2] == "destroy main" && out.back() == "exit 0")
      out.resize(out.size() - 2);
    return out;
  }
};

// The four events one link causes, navigation first. A test that expects two links joins two of
// these lists.
strings redeemed(const std::string& address) {
  return {"navigate main " + address, "unminimize main", "show main", "focus main"};
}
const strings kBroughtForward{"unminimize main", "show main", "focus main"};

TEST(SignInRoad, DeepLinkAsTheOnlyArgumentAtStart) {
  struct row {
    const char* name;
    std::string link;
    std::optional<std::string> code;  // as sent; nullopt: nothing happens
  };
  // The code is decoded and then encoded again as form data, so the sent text can differ from the
  // link's. a+b decodes to a, space, b and goes out as a+b; %2B decodes to a plus and goes out as
  // %2B; a tilde becomes %7E. In %zz% no escape is valid, so both percent signs are text and
  // become %25. An empty code still navigates, while a link without a code pair does nothing.
  const row rows[] = {
      {"single code", "quenfold://auth?code=abc123", "abc123"},
      {"capital scheme", "QUENFOLD://auth?code=abc", "abc"},
      {"no host and no path", "quenfold:?code=abc", "abc"},
      {"any host, port and path", "quenfold://user@h.example:99/a/b/c?code=abc", "abc"},
      {"other pairs first", "quenfold://x?state=s&code=abc", "abc"},
      {"only the first code", "quenfold://x?code=first&code=second", "first"},
      {"empty pieces skipped", "quenfold://x?&&code=abc", "abc"},
      {"escaped letter in the name", "quenfold://x?%63ode=abc", "abc"},
      {"capital C is another name", "quenfold://x?Code=abc", std::nullopt},
      {"plus is a space, sent as plus", "quenfold://x?code=a+b", "a+b"},
      {"escaped plus", "quenfold://x?code=a%2Bb", "a%2Bb"},
      {"escaped slash", "quenfold://x?code=a%2Fb", "a%2Fb"},
      {"equals sign in the value", "quenfold://x?code=a=b", "a%3Db"},
      {"raw space", "quenfold://x?code=a b", "a+b"},
      {"non-ASCII escapes in upper case", "quenfold://x?code=%c3%a9%E2%82%AC", "%C3%A9%E2%82%AC"},
      {"raw non-ASCII", "quenfold://x?code=\xC3\xA9", "%C3%A9"},
      {"tilde", "quenfold://x?code=a~b", "a%7Eb"},
      {"escape that is not UTF-8", "quenfold://x?code=%FF", "%EF%BF%BD"},
      {"bad escapes stay", "quenfold://x?code=%zz%", "%25zz%25"},
      {"kept characters", "quenfold://x?code=aZ09*-._", "aZ09*-._"},
      {"fragment is not part of the code", "quenfold://x?code=abc#frag", "abc"},
      {"empty code", "quenfold://x?code=", ""},
      {"code without equals sign", "quenfold://x?code&x=1", ""},
      {"no query", "quenfold://x", std::nullopt},
      {"empty query", "quenfold://x?", std::nullopt},
      {"no code pair", "quenfold://x?state=1", std::nullopt},
      {"other scheme", "https://www.quenfold.com/?code=abc", std::nullopt},
      {"not an address", "code=abc", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto hub = std::make_shared<loopback_hub>();
    process p;
    EXPECT_EQ(p.run(hub, {kProgram, r.link}), 0);
    EXPECT_EQ(p.err.str(), "");
    EXPECT_EQ(p.after_window(), r.code ? redeemed(redeem(*r.code)) : strings{});
  }
}

TEST(SignInRoad, ArgumentListsThatCarryNoDeepLink) {
  // A link counts only as the single argument after the program name, so a flag before it or a
  // second copy behind it rules it out. The bare word quenfold has no colon and so is no address.
  const strings lists[] = {
      {kProgram},
      {kProgram, "--flag", "quenfold://x?code=1"},
      {kProgram, "quenfold://x?code=1", "quenfold://x?code=1"},
      {kProgram, "quenfold"},
  };
  for (const auto& args : lists) {
    SCOPED_TRACE(args.size());
    auto hub = std::make_shared<loopback_hub>();
    process p;
    EXPECT_EQ(p.run(hub, args), 0);
    EXPECT_EQ(p.after_window(), strings{});
    // The schemes are registered at every start of a first instance.
    EXPECT_EQ(p.registrar->calls, strings{"quenfold " + config::application_identifier()});
  }
}

TEST(SignInRoad, RegistrationFailureIsSilent) {
  auto hub = std::make_shared<loopback_hub>();
  process p;
  p.registrar->fail = true;
  EXPECT_EQ(p.run(hub, {kProgram, "quenfold://x?code=1"}), 0);
  EXPECT_EQ(p.err.str(), "");
  EXPECT_EQ(p.registrar->calls.size(), 1u);
  EXPECT_EQ(p.after_window(), redeemed(redeem("1")));
}

TEST(SignInRoad, SecondLaunchHandsOverAndEndsWithZero) {
  auto hub = std::make_shared<loopback_hub>();
  process first, second;
  // The second launch runs to its end inside the first one's step. The first loop is busy
  // meanwhile, so the delivery can only wait in its queue. The next step is posted after it and
  // therefore finds it handled.
  first.steps = {[&] {
                   first.backend->minimize_for_testing("main");
                   EXPECT_EQ(second.run(hub, {kProgram, "quenfold://x?code=abc"}, "/tmp"), 0);
                   // Handed over, not yet handled: that happens on the first's loop.
                   EXPECT_EQ(first.after_window(), strings{});
                 },
                 [&] {
                   const auto* main = first.log->find("main");
                   ASSERT_NE(main, nullptr);
                   EXPECT_FALSE(main->minimized);
                   EXPECT_TRUE(main->focused);
                 }};
  EXPECT_EQ(first.run(hub, {kProgram}), 0);
  // The link first, then the second-instance handler brings the window forward.
  strings expected = redeemed(redeem("abc"));
  expected.insert(expected.end(), kBroughtForward.begin(), kBroughtForward.end());
  EXPECT_EQ(first.after_window(), expected);
  // The second launch made no window and registered nothing.
  EXPECT_EQ(second.log->events, strings{"create_loop"});
  EXPECT_TRUE(second.registrar->calls.empty());
  EXPECT_EQ(second.err.str(), "");
  // Both launches claim the same names, derived from the application identifier, and the hub
  // records the second claim even though it didn't win.
  const auto names = shell::single_instance::names_for(config::application_identifier());
  EXPECT_EQ(hub->claims_for_testing(), (std::vector{names, names}));
}

TEST(SignInRoad, SecondLaunchesWithoutADeepLinkOnlyBringTheWindowForward) {
  // Each of these deliveries reaches the second-instance handler, whatever its arguments hold. A
  // navigation would need a sole argument with the right scheme and a code.
  const strings lists[] = {
      {kProgram},
      {kProgram, "--flag", "quenfold://x?code=1"},
      {kProgram, "https://www.quenfold.com/?code=1"},
      {kProgram, "quenfold://x?state=1"},
  };
  for (const auto& args : lists) {
    SCOPED_TRACE(args.back());
    auto hub = std::make_shared<loopback_hub>();
    process first, second;
    first.steps = {[&] { EXPECT_EQ(second.run(hub, args), 0); }};
    EXPECT_EQ(first.run(hub, {kProgram}), 0);
    EXPECT_EQ(first.after_window(), kBroughtForward);
    EXPECT_EQ(second.log->events, strings{"create_loop"});
  }
}

TEST(SignInRoad, LinksAreRedeemedOnceEachInArrivalOrder) {
  auto hub = std::make_shared<loopback_hub>();
  process first, second, third, fourth;
  // Three handovers pile up in the queue of the busy first loop. The first launch's own link is
  // handled before them, so the codes go out as 1, 2, 3, 3.
  first.steps = {[&] {
    EXPECT_EQ(second.run(hub, {kProgram, "quenfold://x?code=2"}), 0);
    EXPECT_EQ(third.run(hub, {kProgram, "quenfold://x?code=3"}), 0);
    // The same link again is redeemed again.
    EXPECT_EQ(fourth.run(hub, {kProgram, "quenfold://x?code=3"}), 0);
  }};
  first.steps.push_back([&] {
    auto* links = first.application->facility_as<shell::deep_link::deep_link_facility>();
    ASSERT_NE(links, nullptr);
    // This holds the latest delivery, not a collection: after four links it is a list of one, the
    // last.
    const auto current = links->current();
    ASSERT_TRUE(current.has_value());
    ASSERT_EQ(current->size(), 1u);
    EXPECT_EQ(current->front().href(), "quenfold://x?code=3");
  });
  EXPECT_EQ(first.run(hub, {kProgram, "quenfold://x?code=1"}), 0);
  strings navigations;
  for (const auto& e : first.log->events) {
    if (e.starts_with("navigate "))
      navigations.push_back(e);
  }
  EXPECT_EQ(navigations, (strings{"navigate main " + redeem("1"), "navigate main " + redeem("2"),
                                  "navigate main " + redeem("3"), "navigate main " + redeem("3")}));
}

TEST(SignInRoad, RawHandoffMessages) {
  namespace si = shell::single_instance;
  const std::string link = "quenfold://x?code=abc";
  struct row {
    const char* name;
    std::uint64_t form;
    std::string payload;
    strings expected;
  };
  strings redeemed_then_forward = redeemed(redeem("abc"));
  redeemed_then_forward.insert(redeemed_then_forward.end(), kBroughtForward.begin(),
                               kBroughtForward.end());
  // A payload is the working directory followed by the arguments. In the NUL form bars are
  // ordinary text, so a bar-joined payload is one long directory without arguments. A trailing NUL
  // adds an empty argument, so the link is no longer the sole one. In the bar form reading stops
  // at a NUL, so the |x behind it adds nothing. The s suffix keeps the NULs that a plain C string
  // would lose.
  const row rows[] = {
      {"NUL form", si::kNulSeparatedForm, "/w\0"s + kProgram + "\0"s + link, redeemed_then_forward},
      {"bar form", si::kBarSeparatedForm, "/w|" + kProgram + "|" + link, redeemed_then_forward},
      {"bar form ends at NUL", si::kBarSeparatedForm, "/w|" + kProgram + "|" + link + "\0|x"s,
       redeemed_then_forward},
      {"no separator", si::kNulSeparatedForm, "/w|" + kProgram + "|" + link, kBroughtForward},
      {"trailing separator adds an argument", si::kNulSeparatedForm,
       "/w\0"s + kProgram + "\0"s + link + "\0"s, kBroughtForward},
      {"other type tag", 1544, "/w\0"s + kProgram + "\0"s + link, strings{}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto hub = std::make_shared<loopback_hub>();
    process first;
    // True says that a receiver was there, not that the message was accepted: the row with the
    // other type tag gets true as well and leaves no events.
    first.steps = {[&] { EXPECT_TRUE(hub->deliver_message_for_testing(r.form, r.payload)); }};
    EXPECT_EQ(first.run(hub, {kProgram}), 0);
    EXPECT_EQ(first.after_window(), r.expected);
  }
}

TEST(SignInRoad, UnreachableFirstInstanceStillEndsTheSecondWithZero) {
  auto hub = std::make_shared<loopback_hub>();
  process first, second;
  first.steps = {[&] {
    // The second launch still finds the names claimed, so it neither opens a window nor takes
    // over. Its link is dropped and counted as lost.
    hub->set_reachable_for_testing(false);
    EXPECT_EQ(second.run(hub, {kProgram, "quenfold://x?code=1"}), 0);
    hub->set_reachable_for_testing(true);
  }};
  EXPECT_EQ(first.run(hub, {kProgram}), 0);
  EXPECT_EQ(first.after_window(), strings{});
  EXPECT_EQ(second.log->events, strings{"create_loop"});
  EXPECT_EQ(hub->lost_for_testing(), 1);
}

TEST(SignInRoad, NextLaunchAfterTheFirstEndedIsAFirstInstance) {
  auto hub = std::make_shared<loopback_hub>();
  process first, later;
  EXPECT_EQ(first.run(hub, {kProgram}), 0);
  // The claim ended with its holder, so on the same hub this launch is first and redeems its own
  // link.
  EXPECT_EQ(later.run(hub, {kProgram, "quenfold://x?code=1"}), 0);
  EXPECT_EQ(later.after_window(), redeemed(redeem("1")));
  // Both launches have ended by now, so nobody receives the delivery and the hub answers false.
  EXPECT_FALSE(hub->deliver_for_testing({"/", {kProgram}}));
}

TEST(SignInRoad, NewUrlPayloadsReachTheHandler) {
  struct row {
    const char* name;
    std::string payload;
    strings expected;
  };
  strings two = redeemed(redeem("1"));
  const auto second_link = redeemed(redeem("2"));
  two.insert(two.end(), second_link.begin(), second_link.end());
  // The list is taken whole or not at all: nope is no address, and it discards the good link
  // beside it. The https address does parse, so that row gets as far as the handler and stops at
  // the scheme.
  const row rows[] = {
      {"two links in order", R"(["quenfold://x?code=1","quenfold:?code=2"])", two},
      {"empty array", "[]", {}},
      {"one bad element", R"(["quenfold://x?code=1","nope"])", {}},
      {"a bare string", R"("quenfold://x?code=1")", {}},
      {"the handler checks the scheme", R"(["https://www.quenfold.com/?code=1"])", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto hub = std::make_shared<loopback_hub>();
    process p;
    p.steps = {[&] { p.application->emit(shell::deep_link::kNewUrlEvent, r.payload); }};
    EXPECT_EQ(p.run(hub, {kProgram}), 0);
    EXPECT_EQ(p.after_window(), r.expected);
  }
}

TEST(SignInRoad, HandlersTouchOnlyTheMainWindow) {
  auto b = shell::builder::create();
  ASSERT_TRUE(b.has_value());
  auto log = std::make_shared<journal>();
  // Built directly, without run_startup, so that no window labelled main comes into being.
  auto outcome = b->build(shell::app_config{},
                          std::make_unique<headless_backend>(shell::headless::options{}, log));
  ASSERT_TRUE(outcome.has_value());
  auto& application = *outcome->application;
  shell::window_options other;
  other.label = "other";
  other.url = *web::parse("https://www.quenfold.com/");
  ASSERT_TRUE(application.create_window(std::move(other)).has_value());
  const auto link = web::parse("quenfold://x?code=1");
  ASSERT_TRUE(link.has_value());
  // The address is there to be redeemed; only the window is missing.
  EXPECT_TRUE(redeem_address_for(*link).has_value());
  // Neither handler may fall back to another window, so the journal has to end with the creation
  // of the other one.
  handle_deep_link(application, *link);
  const strings args{kProgram, link->href()};
  handle_second_instance(application, args, "/");
  EXPECT_EQ(log->events, (strings{"create_loop", "create_window other"}));
}

}  // namespace
}  // namespace quenfold
