#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/linux/deferred_backend.h"

namespace quenfold::shell::linux_os {
namespace {

backend_options with_home(std::string home) {
  backend_options o;
  o.data_home = std::move(home);
  return o;
}

class record_ready final : public loop_sink {
 public:
  explicit record_ready(std::vector<std::string>& seen) : m_seen(seen) {}
  void on_ready() override { m_seen.push_back("ready"); }

 private:
  std::vector<std::string>& m_seen;
};

TEST(DeferredBackend, LoadFailuresAreOneClearMessage) {
  struct load_case {
    std::string library;
    std::string home;
    std::string message_start;
  };
  const std::string stand_in = QUENFOLD_TEST_BACKEND_MODULE;
  const load_case cases[] = {
      {"/nonexistent/lib/quenfold/libquenfold-gtk-backend.so", "",
       "cannot load the window backend (/nonexistent/lib/quenfold/libquenfold-gtk-backend.so: "
       "cannot open shared object file"},
      // A path that would be searched for is never loaded.
      {"libquenfold-gtk-backend.so", "", "the window backend's path is unknown"},
      {"", "", "the window backend's path is unknown"},
      // A library without the entry (the C library has none).
      {"/lib/x86_64-linux-gnu/libm.so.6", "",
       "cannot load the window backend (/lib/x86_64-linux-gnu/libm.so.6 has no entry "
       "`quenfold_gtk_backend_create`)"},
      {stand_in, "no-backend", "cannot load the window backend (" + stand_in + " made no backend)"},
      {stand_in, "fail-loop", "failed to create the event loop: no display here"},
  };
  for (const auto& c : cases) {
    deferred_backend b(c.library, with_home(c.home));
    ASSERT_TRUE(b.create_loop(app_config{}).has_value());
    const auto ready = b.prepare_to_run();
    ASSERT_FALSE(ready.has_value()) << c.library;
    EXPECT_EQ(ready.error().message.rfind(c.message_start, 0), 0u) << ready.error().message;
    EXPECT_EQ(ready.error().message.find('\n'), std::string::npos);
    EXPECT_FALSE(b.engine_present());
  }
}

TEST(DeferredBackend, NothingIsLoadedBeforePrepareAndEarlyCallsAreHandedOnInOrder) {
  deferred_backend b(QUENFOLD_TEST_BACKEND_MODULE, {});
  std::vector<std::string> seen;
  ASSERT_TRUE(b.create_loop(app_config{}).has_value());
  // Before prepare_to_run the program's library is not there at all.
  EXPECT_FALSE(b.engine_present());
  EXPECT_EQ(b.local_origin(), "");
  b.post([&] { seen.push_back("early 1"); });
  b.post([&] { seen.push_back("early 2"); });

  ASSERT_TRUE(b.prepare_to_run().has_value());
  EXPECT_TRUE(b.engine_present());
  EXPECT_EQ(b.local_origin(), "quenfold-app://localhost");
  b.post([&] {
    seen.push_back("late");
    b.quit(7);
  });
  record_ready sink(seen);
  EXPECT_EQ(b.run(sink), 7);
  // The loop's contract holds: ready first, then the tasks in the order posted.
  EXPECT_EQ(seen, (std::vector<std::string>{"ready", "early 1", "early 2", "late"}));

  // A quit asked for before the library was loaded ends its loop.
  deferred_backend quitting(QUENFOLD_TEST_BACKEND_MODULE, {});
  ASSERT_TRUE(quitting.create_loop(app_config{}).has_value());
  quitting.quit(3);
  ASSERT_TRUE(quitting.prepare_to_run().has_value());
  std::vector<std::string> quit_seen;
  record_ready quit_sink(quit_seen);
  EXPECT_EQ(quitting.run(quit_sink), 3);
}

TEST(DeferredBackend, LibraryPathFollowsTheExecutable) {
  // This test program lives in the build tree's tests/e2e; the library path
  // is beside it in ../lib/quenfold/backend, absolute and normalised.
  const std::string path = backend_library_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("/tests/lib/quenfold/backend/libquenfold-gtk-backend.so"), std::string::npos)
      << path;
  EXPECT_EQ(path.find("/../"), std::string::npos) << path;
}

}  // namespace
}  // namespace quenfold::shell::linux_os
