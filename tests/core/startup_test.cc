/*
 * Runs the whole of run_startup() in the test process on a headless backend and compares the exit
 * status, the error text and the order of events. The harness supplies a startup_environment whose
 * hooks make the backend and the facilities, and both write to one shared journal. A test changes
 * the harness or replaces a hook, runs the startup once, then reads the journal, which outlives
 * the backend because the harness holds it too. Two further doubles cover a facility that ends the
 * build early and a backend with a separate preparation step.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "config/config.h"
#include "lib/startup.h"
#include "page/page.h"
#include "shell/headless/headless_backend.h"
#include "shell/os/thread.h"

namespace quenfold {
namespace {

using shell::headless::headless_backend;
using shell::headless::journal;

// Records its initialisation into the shared journal; fails when asked to.
class recording_facility final : public shell::facility {
 public:
  recording_facility(std::string name, std::shared_ptr<journal> log, bool fail)
      : m_name(std::move(name)), m_log(std::move(log)), m_fail(fail) {}
  // The entry is written before the failure check, so a facility that fails still shows in the
  // journal. The settings are dumped as JSON, so null settings read as in `init opener null`.
  shell::result<void> initialize(shell::app&, const nlohmann::json& settings) override {
    m_log->events.push_back("init " + m_name + " " + settings.dump());
    if (m_fail)
      return shell::fail("boom");
    return {};
  }
  // The name inside a script comment lets a test tell which facility a script came from, and so
  // check their order.
  std::vector<std::string> page_scripts() const override { return {"/* " + m_name + " */"}; }

 private:
  std::string m_name;
  std::shared_ptr<journal> m_log;
  bool m_fail;
};

// The hooks made by env() capture this harness by pointer, so it must stay in place until
// run_startup() returns. They read the fields when they are called, so a field changed after env()
// still takes effect.
struct harness {
  std::shared_ptr<journal> log = std::make_shared<journal>();
  shell::headless::options backend_options;
  std::string failing_facility;
  std::ostringstream err;
  std::function<void(headless_backend&)> after_ready = [](headless_backend& b) {
    b.close_for_testing("main");
  };

  startup_environment env() {
    startup_environment e;
    e.args = {"/usr/bin/quenfold"};
    e.err = &err;
    e.make_backend = [this] {
      // The raw pointer in the task stays valid after the return, since only ownership of the
      // backend moves and not the object itself.
      auto b = std::make_unique<headless_backend>(backend_options, log);
      // Queued before the loop runs, so it runs right after the ready event.
      b->post([this, raw = b.get()] { after_ready(*raw); });
      return b;
    };
    e.make_facility = [this](std::string_view name, const startup_environment&) {
      return std::make_unique<recording_facility>(std::string(name), log, name == failing_facility);
    };
    return e;
  }

  // Finds the first entry equal to the whole text, not one that merely contains it; npos means the
  // event never happened.
  std::size_t index_of(std::string_view event) const {
    for (std::size_t i = 0; i < log->events.size(); ++i) {
      if (log->events[i] == event)
        return i;
    }
    return std::string::npos;
  }
};

TEST(Startup, FacilitiesInOrderThenSetupHookCreatesMainWindowThenCloseExitsZero) {
  harness h;
  EXPECT_EQ(run_startup(h.env()), 0) << h.err.str();
  EXPECT_EQ(h.err.str(), "");
  // The whole journal is compared, so an extra or repeated event fails the test as surely as a
  // missing one.
  const std::vector<std::string> expected{"create_loop",
                                          "init single-instance null",
                                          R"(init deep-link {"desktop":{"schemes":["quenfold"]}})",
                                          "init opener null",
                                          "ready",
                                          "create_window main",
                                          "destroy main",
                                          "exit 0"};
  EXPECT_EQ(h.log->events, expected);
}

TEST(Startup, MainWindowOptions) {
  harness h;
  ASSERT_EQ(run_startup(h.env()), 0) << h.err.str();
  ASSERT_EQ(h.log->windows.size(), 1u);
  const auto& w = h.log->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quenfold");
  EXPECT_EQ(w.initial_url, "https://www.quenfold.com/?app=desktop");
  // The inner size is in physical pixels and the minimum below in logical ones, so the two compare
  // directly only at a scale factor of 1.
  EXPECT_EQ(w.geometry.inner, (shell::physical_size{1280, 820}));
  ASSERT_TRUE(w.limits.min.has_value());
  EXPECT_EQ(*w.limits.min, (shell::logical_size{900, 600}));
  EXPECT_FALSE(w.limits.max.has_value());
  EXPECT_FALSE(w.native_drag_drop);
  // Bridge first, then each facility's page script in order, then the
  // integration script last.
  ASSERT_EQ(w.scripts.size(), 5u);
  EXPECT_NE(w.scripts[0].find("__QUENFOLD_BRIDGE__"), std::string::npos);
  EXPECT_EQ(w.scripts[1], "/* single-instance */");
  EXPECT_EQ(w.scripts[2], "/* deep-link */");
  EXPECT_EQ(w.scripts[3], "/* opener */");
  EXPECT_EQ(w.scripts[4], page::integration_script());
}

// Both startups run in the same process, so a key made once and kept for the life of the process
// would give equal scripts and fail here.
TEST(Startup, BridgeScriptCarriesThisProcessKeyOnly) {
  harness a, b;
  ASSERT_EQ(run_startup(a.env()), 0);
  ASSERT_EQ(run_startup(b.env()), 0);
  EXPECT_NE(a.log->windows[0].scripts[0], b.log->windows[0].scripts[0]);
}

TEST(Startup, FailuresGiveTheirMessageAndStatusAndNoWindow) {
  struct failure_case {
    const char* name;
    // Takes both objects because some failures are harness fields that the hooks read later, while
    // others replace a hook of the environment itself.
    std::function<void(harness&, startup_environment&)> arrange;
    int status;
    std::string message;
  };
  const failure_case cases[] = {
      {"configuration fails",
       [](harness&, startup_environment& e) {
         e.build_config = [] { return shell::result<shell::app_config>(shell::fail("bad")); };
       },
       101, "the generated application configuration failed during creation: bad\n"},
      {"configuration throws",
       [](harness&, startup_environment& e) {
         // The hook runs on a thread of its own, so the exception has to be caught there and
         // carried back as a message; one that left the thread would end the test process.
         e.build_config = []() -> shell::result<shell::app_config> {
           throw std::runtime_error("thrown");
         };
       },
       101, "the generated application configuration failed during creation: thrown\n"},
      {"configuration throws something else",
       [](harness&, startup_environment& e) {
         // An int has no what() text, so this case reaches the fixed `unknown exception` wording.
         e.build_config = []() -> shell::result<shell::app_config> { throw 7; };
       },
       101, "the generated application configuration failed during creation: unknown exception\n"},
      {"facility fails", [](harness& h, startup_environment&) { h.failing_facility = "deep-link"; },
       1, "could not start Quenfold: failed to initialize plugin `deep-link`: boom\n"},
      {"event loop cannot be created",
       [](harness& h, startup_environment&) { h.backend_options.fail_create_loop = "no display"; },
       1, "could not start Quenfold: failed to create the event loop: no display\n"},
      {"setup hook fails",
       [](harness&, startup_environment& e) {
         e.setup = [](shell::app&) -> shell::result<void> { return shell::fail("nope"); };
       },
       1, "Failed to setup app: error encountered during setup hook: nope\n"},
      {"main window cannot be created",
       [](harness& h, startup_environment&) { h.backend_options.engine_present = false; }, 1,
       "Failed to setup app: error encountered during setup hook: the web engine is not "
       "installed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness h;
    // No main window comes to exist in these cases, so the default action, which closes it, is
    // replaced by one that does nothing.
    h.after_ready = [](headless_backend&) {};
    auto e = h.env();
    c.arrange(h, e);
    EXPECT_EQ(run_startup(std::move(e)), c.status);
    EXPECT_EQ(h.err.str(), c.message);
    // How far the journal gets differs by case, for example past `create_loop` when a facility
    // fails, so only the absence of the window is checked.
    EXPECT_EQ(h.index_of("create_window main"), std::string::npos);
  }
}

TEST(Startup, ConfigurationIsBuiltOnAThreadWithAnEightMebibyteStack) {
  harness h;
  auto e = h.env();
  const auto main_thread = std::this_thread::get_id();
  // Stays empty if the hook is never called, which the assertion after the run tells apart from a
  // call on the wrong thread.
  std::optional<std::thread::id> thread;
  std::size_t stack = 0;
  // Writes the locals from the other thread without a lock; reading them below relies on that
  // thread being done when run_startup() returns. The real configuration is returned so that the
  // rest of the startup succeeds.
  e.build_config = [&] {
    thread = std::this_thread::get_id();
    stack = shell::os::current_stack_size_for_testing();
    return config::build_app_config();
  };
  ASSERT_EQ(run_startup(std::move(e)), 0) << h.err.str();
  ASSERT_TRUE(thread.has_value());
  // Thread ids can be reused once a thread has ended, but the main thread is alive throughout, so
  // equal ids could only mean the same thread.
  EXPECT_NE(*thread, main_thread);
  // The OS may round the size up to its allocation granularity.
  EXPECT_GE(stack, kConfigThreadStack);
  // Allows 64 KiB of rounding: for a constant of 8 MiB, sizes from 8388608 to 8454144 bytes pass.
  EXPECT_LE(stack, kConfigThreadStack + std::size_t{64} * 1024);
}

TEST(Startup, FatalStartAddressErrorIsReportedOnItsOwn) {
  harness h;
  auto e = h.env();
  e.setup = [](shell::app&) -> shell::result<void> {
    // An ordinary fail() from this hook is printed behind `Failed to setup app: error encountered
    // during setup hook:`, as in the failure table. The fatal kind prints its message alone, with
    // the same status 1.
    return shell::fail_fatal("valid start url: invalid host");
  };
  EXPECT_EQ(run_startup(std::move(e)), 1);
  EXPECT_EQ(h.err.str(), "valid start url: invalid host\n");
}

// A facility that ends the process during the build, as a second instance's
// does, before any window exists.
class ending_facility final : public shell::facility {
 public:
  // Returns success after asking for the end, so the build has to stop because of the request and
  // not because of an error.
  shell::result<void> initialize(shell::app& a, const nlohmann::json&) override {
    a.end_during_build(0);
    return {};
  }
};

TEST(Startup, FacilityEndingTheProcessStopsTheBuild) {
  harness h;
  auto e = h.env();
  // The return type is spelled out because the two branches return different unique_ptr types,
  // which a lambda cannot deduce to one.
  e.make_facility = [&h](std::string_view name,
                         const startup_environment&) -> std::unique_ptr<shell::facility> {
    if (name == "single-instance")
      return std::make_unique<ending_facility>();
    return std::make_unique<recording_facility>(std::string(name), h.log, false);
  };
  EXPECT_EQ(run_startup(std::move(e)), 0);
  // The other facilities would record an `init` entry, so a journal with `create_loop` alone shows
  // that none of them was initialized after the first ended the build.
  EXPECT_EQ(h.log->events, std::vector<std::string>{"create_loop"});
}

// A backend that defers its engine: records prepare_to_run() and forwards
// everything else to a headless backend.
class deferring_backend final : public shell::backend {
 public:
  deferring_backend(std::unique_ptr<headless_backend> inner, std::optional<std::string> fail)
      : m_inner(std::move(inner)), m_fail(std::move(fail)) {}
  // Recorded before the failure check, so the attempt is visible either way. It goes to the inner
  // backend's journal, which puts it in sequence with the facilities' own entries.
  shell::result<void> prepare_to_run() override {
    m_inner->journal_for_testing()->events.push_back("prepare_to_run");
    if (m_fail)
      return shell::fail(*m_fail);
    return {};
  }
  shell::result<void> create_loop(const shell::app_config& c) override {
    return m_inner->create_loop(c);
  }
  bool engine_present() const override { return m_inner->engine_present(); }
  std::string local_origin() const override { return m_inner->local_origin(); }
  std::string bridge_transport_script() const override {
    return m_inner->bridge_transport_script();
  }
  shell::result<std::unique_ptr<shell::native_window>> create_window(
      const shell::native_window_params& p, shell::window_sink& sink) override {
    return m_inner->create_window(p, sink);
  }
  int run(shell::loop_sink& sink) override { return m_inner->run(sink); }
  // Tasks go to the loop that run() drives, the inner one. The harness's after_ready task was
  // posted there before the wrapping, so it still runs.
  void post(std::function<void()> task) override { m_inner->post(std::move(task)); }
  void quit(int status) override { m_inner->quit(status); }

 private:
  std::unique_ptr<headless_backend> m_inner;
  std::optional<std::string> m_fail;
};

TEST(Startup, DeferredEngineIsPreparedAfterTheFacilitiesOnlyWhenTheProcessRuns) {
  const auto deferring = [](startup_environment& e, const std::optional<std::string>& fail) {
    // The init-capture copies the old hook before the assignment replaces it; calling
    // e.make_backend from inside would instead call this lambda again.
    e.make_backend = [inner = e.make_backend, fail] {
      auto b = inner();
      // The cast is unchecked and holds only because the harness's hook makes a headless_backend.
      // release() hands over ownership, so the wrapper becomes the sole owner.
      return std::make_unique<deferring_backend>(
          std::unique_ptr<headless_backend>(static_cast<headless_backend*>(b.release())), fail);
    };
  };
  {
    harness h;
    auto e = h.env();
    deferring(e, std::nullopt);
    EXPECT_EQ(run_startup(std::move(e)), 0) << h.err.str();
    // Only the six entries up to `ready` matter here: preparation must come after the last
    // facility and before the ready event.
    const std::vector<std::string> start(h.log->events.begin(), h.log->events.begin() + 6);
    EXPECT_EQ(start,
              (std::vector<std::string>{"create_loop", "init single-instance null",
                                        R"(init deep-link {"desktop":{"schemes":["quenfold"]}})",
                                        "init opener null", "prepare_to_run", "ready"}));
  }
  {
    harness h;
    auto e = h.env();
    deferring(e, "cannot load the window backend (gone)");
    EXPECT_EQ(run_startup(std::move(e)), 1);
    // A failed preparation is reported like a failed event loop, with the same prefix and status
    // 1, and the ready event is never reached.
    EXPECT_EQ(h.err.str(), "could not start Quenfold: cannot load the window backend (gone)\n");
    EXPECT_EQ(h.index_of("ready"), std::string::npos);
    EXPECT_EQ(h.index_of("create_window main"), std::string::npos);
  }
  {
    // A second instance ends the build: nothing is prepared.
    harness h;
    auto e = h.env();
    deferring(e, std::nullopt);
    e.make_facility = [](std::string_view, const startup_environment&) {
      return std::make_unique<ending_facility>();
    };
    EXPECT_EQ(run_startup(std::move(e)), 0);
    // A call to prepare_to_run() would have left its own entry, so `create_loop` alone shows that
    // the engine was not prepared.
    EXPECT_EQ(h.log->events, std::vector<std::string>{"create_loop"});
  }
}

}  // namespace
}  // namespace quenfold
