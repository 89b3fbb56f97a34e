// A window's load order and its error pages, without an engine: what the
// window loads next for each report of the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/core/error_pages.h"
#include "shell/core/navigation_queue.h"

namespace quenfold::shell {
namespace {

using kind = navigation_queue::action_kind;
using action = navigation_queue::action;

const std::string kHome = "https://www.example.com/?app=desktop";
const std::string kCode1 = "https://www.example.com/api/desktop/redeem?code=1";
const std::string kCode2 = "https://www.example.com/api/desktop/redeem?code=2";
const std::string kCode3 = "https://www.example.com/api/desktop/redeem?code=3";

// A queue whose first load has committed, and a record of every one-shot
// address requested from the engine (a load of it, in any process).
struct queue_run {
  navigation_queue queue{kHome};
  std::vector<std::string> requested;

  queue_run() {
    EXPECT_EQ(queue.initial(kHome), (action{kind::load, kHome}));
    queue.started(kHome);
    EXPECT_EQ(queue.committed(kHome), std::nullopt);
  }
  std::optional<action> note(std::optional<action> a) {
    if (a && a->kind != kind::load_blank && queue.is_one_shot(a->address))
      requested.push_back(a->address);
    return a;
  }
  // The engine loads what it was last asked to, to the end.
  std::optional<action> last;
  std::optional<action> issue(const std::optional<action>& a) {
    if (a)
      last = a;
    return note(a);
  }
  std::string shown() const {
    return last && last->kind != kind::load_blank ? last->address
                                                  : std::string(navigation_queue::kBlank);
  }
  std::optional<action> complete() {
    queue.started(shown());
    return issue(queue.committed(shown()));
  }
  void start() { queue.started(shown()); }
};

TEST(NavigationQueue, AOneShotAddressIsLoadedFromOurEmptyDocumentOnce) {
  queue_run run;
  EXPECT_EQ(run.issue(run.queue.navigate(kCode1)), (action{kind::load_blank, {}}));
  EXPECT_EQ(run.complete(), (action{kind::load, kCode1}));
  EXPECT_TRUE(run.queue.busy());
  EXPECT_EQ(run.complete(), std::nullopt);
  EXPECT_FALSE(run.queue.busy());
  EXPECT_EQ(run.requested, std::vector<std::string>{kCode1});
}

TEST(NavigationQueue, ABurstIsLoadedInOrderEachOnce) {
  queue_run run;
  run.issue(run.queue.navigate(kCode1));
  EXPECT_EQ(run.queue.navigate(kCode2), std::nullopt);  // waits
  EXPECT_EQ(run.queue.navigate(kCode3), std::nullopt);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(run.complete(), (action{kind::load, i == 0 ? kCode1 : i == 1 ? kCode2 : kCode3}));
    const auto after = run.complete();
    if (i < 2)
      EXPECT_EQ(after, (action{kind::load_blank, {}}));
    else
      EXPECT_EQ(after, std::nullopt);
  }
  EXPECT_EQ(run.requested, (std::vector<std::string>{kCode1, kCode2, kCode3}));
}

TEST(NavigationQueue, APageThatCancelsTheLoadCannotDropOrRepeatACode) {
  // The page stops our empty document's load (window.stop() or a navigation
  // of its own): the code goes in a fresh process, once.
  queue_run run;
  run.issue(run.queue.navigate(kCode1));
  run.queue.navigate(kCode2);
  run.start();
  EXPECT_EQ(run.issue(run.queue.failed()), (action{kind::load_fresh_process, kCode1}));
  // The end of the old process reports the load it cut off: not ours.
  EXPECT_EQ(run.queue.failed(), std::nullopt);
  EXPECT_EQ(run.complete(), (action{kind::load_blank, {}}));
  // The page is gone by the time the code is requested; a failure of that
  // request (whatever its cause) does not send it again.
  EXPECT_EQ(run.complete(), (action{kind::load, kCode2}));
  run.start();
  EXPECT_EQ(run.issue(run.queue.failed()), std::nullopt);
  EXPECT_FALSE(run.queue.busy());
  EXPECT_EQ(run.requested, (std::vector<std::string>{kCode1, kCode2}));
}

TEST(NavigationQueue, APageThatNavigatesInPlaceOfOurEmptyDocumentCannotStopTheCode) {
  // The page's own load starts and commits while our empty document was
  // asked for: the code goes in a fresh process, where that page is gone.
  queue_run run;
  run.issue(run.queue.navigate(kCode1));
  const std::string own = "https://www.example.com/?app=desktop&again";
  EXPECT_EQ(run.queue.started(own), std::nullopt);
  EXPECT_EQ(run.issue(run.queue.committed(own)), (action{kind::load_fresh_process, kCode1}));
  EXPECT_EQ(run.complete(), std::nullopt);
  EXPECT_EQ(run.requested, std::vector<std::string>{kCode1});
}

TEST(NavigationQueue, StayingOnThePageReleasesTheQueue) {
  queue_run run;
  run.issue(run.queue.navigate(kCode1));
  run.queue.navigate(kCode2);
  run.queue.dialog_opened();
  // While the user decides, no time-out runs.
  EXPECT_FALSE(run.queue.waiting_for_start());
  EXPECT_EQ(run.queue.timed_out(), std::nullopt);
  // The user stays: that load is dropped, the next goes.
  EXPECT_EQ(run.issue(run.queue.dialog_answered(false)), (action{kind::load_blank, {}}));
  run.queue.dialog_opened();
  // The user leaves: the load goes on.
  EXPECT_EQ(run.issue(run.queue.dialog_answered(true)), std::nullopt);
  EXPECT_TRUE(run.queue.waiting_for_start());
  EXPECT_EQ(run.complete(), (action{kind::load, kCode2}));
  EXPECT_EQ(run.complete(), std::nullopt);
  EXPECT_EQ(run.requested, std::vector<std::string>{kCode2});
}

TEST(NavigationQueue, ALoadTheEngineNeverStartsIsReleasedAfterTheTimeOut) {
  queue_run run;
  run.issue(run.queue.navigate(kCode1));
  run.queue.navigate(kCode2);
  ASSERT_TRUE(run.queue.waiting_for_start());
  EXPECT_EQ(run.issue(run.queue.timed_out()), (action{kind::load_fresh_process, kCode1}));
  // Not even a fresh process starts it: given up, the next goes.
  EXPECT_EQ(run.issue(run.queue.timed_out()), (action{kind::load_blank, {}}));
  EXPECT_EQ(run.complete(), (action{kind::load, kCode2}));
  // Once started, only the longer bound of a load that never settles runs.
  run.start();
  EXPECT_FALSE(run.queue.waiting_for_start());
  EXPECT_EQ(run.queue.time_limit()->after, navigation_timeouts::kSettle);
  EXPECT_EQ(run.issue(run.queue.committed(run.shown())), std::nullopt);
  EXPECT_EQ(run.requested, (std::vector<std::string>{kCode1, kCode2}));
}

TEST(NavigationQueue, ACrashBeforeTheCodeWasSentSendsItOnceAfterwardsNever) {
  queue_run run;
  run.issue(run.queue.navigate(kCode1));
  EXPECT_EQ(run.issue(run.queue.crashed()), (action{kind::load_fresh_process, kCode1}));
  run.start();
  // Dying again while the code is on its way: it is not sent a second time.
  EXPECT_EQ(run.issue(run.queue.crashed()), std::nullopt);
  EXPECT_FALSE(run.queue.busy());
  EXPECT_EQ(run.requested, std::vector<std::string>{kCode1});
  EXPECT_EQ(run.queue.recovery_address(kCode1), kHome);
}

TEST(NavigationQueue, RecoveryNeverGoesToAOneShotAddress) {
  queue_run run;
  run.queue.navigate(kCode1);
  const struct {
    std::string address;
    std::string recovery;
  } cases[] = {
      {kCode1, kHome},  {std::string(navigation_queue::kBlank), kHome},
      {"", kHome},      {"https://www.example.com/inbox", "https://www.example.com/inbox"},
      {kCode2, kCode2},  // never given to navigate()
  };
  for (const auto& c : cases)
    EXPECT_EQ(run.queue.recovery_address(c.address), c.recovery) << c.address;
  // A load the program asks for itself waits for nothing and is dropped
  // while the queue is busy.
  EXPECT_EQ(run.queue.load(kHome), std::nullopt);
}

TEST(NavigationQueue, WithoutIsolationOneShotAddressesAreLoadedDirectlyInOrder) {
  navigation_queue queue{kHome, navigation_queue::isolation::none};
  EXPECT_EQ(queue.initial(kHome), (action{kind::load, kHome}));
  EXPECT_EQ(queue.navigate(kCode1), std::nullopt);  // behind the first load
  EXPECT_EQ(queue.navigate(kCode2), std::nullopt);
  EXPECT_EQ(queue.navigate(kCode3), std::nullopt);
  queue.started(kHome);
  EXPECT_EQ(queue.committed(kHome), (action{kind::load, kCode1}));
  // The engine refuses the load: the next one goes.
  EXPECT_EQ(queue.refused(), (action{kind::load, kCode2}));
  // Never started: dropped after the time-out, never retried elsewhere.
  ASSERT_TRUE(queue.waiting_for_start());
  EXPECT_EQ(queue.timed_out(), (action{kind::load, kCode3}));
  queue.started(kCode3);
  EXPECT_EQ(queue.failed(), std::nullopt);
  EXPECT_FALSE(queue.busy());
  EXPECT_EQ(queue.recovery_address(kCode3), kHome);
}

TEST(NavigationQueue, OnlyTheQueuesOwnLoadMayRequestAOneShotAddress) {
  using decision = navigation_queue::decision;
  const auto allowed = [](const decision& d) { return d.allow && !d.instead; };
  const auto refused = [](const decision& d, const std::optional<action>& instead) {
    return !d.allow && d.instead == instead;
  };
  queue_run run;
  run.issue(run.queue.navigate(kCode1));
  // Our empty document, then the address: only the queue's own load of it
  // passes the engine's decision, once.
  EXPECT_TRUE(refused(run.queue.decide(kCode1), std::nullopt));
  run.complete();
  EXPECT_TRUE(allowed(run.queue.decide(kCode1)));
  run.start();
  EXPECT_TRUE(refused(run.queue.decide(kCode1), std::nullopt));  // busy: ours goes on
  run.complete();
  ASSERT_FALSE(run.queue.busy());
  // A reload, a history step or a page's script later: the start address
  // instead, and not while it is being loaded already.
  EXPECT_TRUE(refused(run.queue.decide(kCode1), action{kind::load, kHome}));
  EXPECT_TRUE(refused(run.queue.decide(kCode1), std::nullopt));
  run.start();
  run.complete();
  for (const std::string& ordinary :
       {kHome, std::string("https://www.example.com/after"), std::string("about:blank")})
    EXPECT_TRUE(allowed(run.queue.decide(ordinary))) << ordinary;
  // An address never given to navigate() is no one-shot of ours.
  EXPECT_TRUE(allowed(run.queue.decide(kCode2)));
  EXPECT_EQ(run.requested, std::vector<std::string>{kCode1});

  navigation_queue direct{kHome, navigation_queue::isolation::none};
  direct.initial(kHome);
  direct.started(kHome);
  direct.committed(kHome);
  EXPECT_EQ(direct.navigate(kCode2), (action{kind::load, kCode2}));
  EXPECT_TRUE(allowed(direct.decide(kCode2)));
  direct.started(kCode2);
  EXPECT_TRUE(direct.one_shot_requested());
  EXPECT_TRUE(refused(direct.decide(kCode2), std::nullopt));
}

TEST(NavigationQueue, EachWaitHasItsBoundAndALoadThatNeverSettlesIsGivenUp) {
  const navigation_timeouts limits{std::chrono::milliseconds(700), std::chrono::milliseconds(900)};
  navigation_queue queue{kHome, navigation_queue::isolation::empty_document, limits};
  EXPECT_EQ(queue.time_limit(), std::nullopt);
  queue.initial(kHome);
  const auto issued = queue.time_limit();
  ASSERT_TRUE(issued);
  EXPECT_EQ(issued->after, limits.start);
  queue.started(kHome);
  const auto started = queue.time_limit();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->after, limits.settle);
  EXPECT_NE(started->id, issued->id);
  queue.started(kHome);  // reported again: the same wait
  EXPECT_EQ(queue.time_limit()->id, started->id);
  // The start page itself never answers: given up with our page, whose
  // Try again loads it.
  EXPECT_EQ(queue.timed_out(), (action{kind::show_stalled_page, kHome}));
  EXPECT_FALSE(queue.busy());
  EXPECT_EQ(queue.time_limit(), std::nullopt);

  // A sign-in answer that never comes: the next code goes, or our page with
  // Try again to the start address; never the code again.
  queue.navigate(kCode1);
  queue.started(std::string(navigation_queue::kBlank));
  EXPECT_EQ(queue.committed(navigation_queue::kBlank), (action{kind::load, kCode1}));
  queue.started(kCode1);
  EXPECT_TRUE(queue.one_shot_requested());
  EXPECT_EQ(queue.navigate(kCode2), std::nullopt);
  EXPECT_EQ(queue.timed_out(), (action{kind::load_blank, {}}));
  queue.started(std::string(navigation_queue::kBlank));
  EXPECT_EQ(queue.committed(navigation_queue::kBlank), (action{kind::load, kCode2}));
  queue.started(kCode2);
  EXPECT_EQ(queue.timed_out(), (action{kind::show_stalled_page, kHome}));
  EXPECT_FALSE(queue.one_shot_requested());

  // Our empty document that never settles: the code was not sent, so it
  // goes in a fresh process.
  queue.navigate(kCode3);
  queue.started(std::string(navigation_queue::kBlank));
  EXPECT_FALSE(queue.one_shot_requested());
  EXPECT_EQ(queue.timed_out(), (action{kind::load_fresh_process, kCode3}));
}

TEST(NavigationQueue, AUserStepWaitsOnlyForALoadNotYetStarted) {
  using decision = navigation_queue::decision;
  queue_run run;
  const decision idle = run.queue.user_step();
  EXPECT_TRUE(idle.allow);
  EXPECT_EQ(idle.instead, std::nullopt);

  run.issue(run.queue.navigate(kCode1));
  EXPECT_FALSE(run.queue.user_step().allow);  // our empty document, issued
  run.start();
  EXPECT_FALSE(run.queue.user_step().allow);  // and started: the code is not sent yet
  run.complete();
  EXPECT_FALSE(run.queue.user_step().allow);  // the code, issued
  run.start();
  // Requested and waiting for the service: the user's step goes, the code
  // is never sent again.
  const decision given_up = run.queue.user_step();
  EXPECT_TRUE(given_up.allow);
  EXPECT_FALSE(run.queue.busy());

  // With a code queued behind, that one goes in place of the step.
  run.issue(run.queue.navigate(kCode2));
  run.complete();
  run.start();
  run.queue.navigate(kCode3);
  const decision queued = run.queue.user_step();
  EXPECT_FALSE(queued.allow);
  EXPECT_EQ(run.issue(queued.instead), (action{kind::load_blank, {}}));
  EXPECT_EQ(run.complete(), (action{kind::load, kCode3}));
  EXPECT_EQ(run.requested, (std::vector<std::string>{kCode1, kCode2, kCode3}));
}

// Sets (or with nullptr removes) an environment variable of this process.
void set_variable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value == nullptr ? "" : value);  // "" removes it
#else
  if (value == nullptr)
    unsetenv(name);
  else
    setenv(name, value, 1);
#endif
}

TEST(NavigationTimeouts, OnlyAPlausibleTestSettingShortensTheBounds) {
  constexpr const char* kName = "QUENFOLD_TEST_NAVIGATION_TIMEOUT_MS";
  const struct {
    const char* value;  // nullptr: unset
    std::chrono::milliseconds start, settle;
  } cases[] = {
      {nullptr, navigation_timeouts::kStart, navigation_timeouts::kSettle},
      {"2500", std::chrono::milliseconds(2500), std::chrono::milliseconds(2500)},
      {"100", std::chrono::milliseconds(100), std::chrono::milliseconds(100)},
      {"99", navigation_timeouts::kStart, navigation_timeouts::kSettle},
      {"30001", navigation_timeouts::kStart, navigation_timeouts::kSettle},
      {"3s", navigation_timeouts::kStart, navigation_timeouts::kSettle},
      {"", navigation_timeouts::kStart, navigation_timeouts::kSettle},
      {"-5", navigation_timeouts::kStart, navigation_timeouts::kSettle},
  };
  for (const auto& c : cases) {
    set_variable(kName, c.value);
    const auto limits = navigation_timeouts::from_environment();
    EXPECT_EQ(limits.start, c.start) << (c.value ? c.value : "unset");
    EXPECT_EQ(limits.settle, c.settle) << (c.value ? c.value : "unset");
  }
  set_variable(kName, nullptr);
}

TEST(ErrorPages, TextIsEscapedAndTryAgainPointsAtTheRetryAddress) {
  const std::string page =
      load_failure_page("Could not resolve <host> & \"more\"", "https://a.example/?x=1&y='2'");
  EXPECT_NE(page.find("Could not resolve &lt;host&gt; &amp; &quot;more&quot;"), std::string::npos);
  EXPECT_NE(page.find("href=\"https://a.example/?x=1&amp;y=&#39;2&#39;\">Try again</a>"),
            std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  const std::string crashed = crash_page("https://a.example/\"><script>");
  EXPECT_NE(crashed.find("href=\"https://a.example/&quot;&gt;&lt;script&gt;\""), std::string::npos);
  EXPECT_EQ(crashed.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace quenfold::shell
