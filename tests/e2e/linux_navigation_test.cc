// The Linux window's load order, error pages and download names, without a
// display: what the window loads next for each report of the engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/gtk/document_origin.h"
#include "shell/gtk/download_gesture.h"
#include "shell/gtk/download_names.h"
#include "shell/gtk/error_pages.h"
#include "shell/gtk/navigation_queue.h"

namespace quenfold::shell::gtk {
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
  // Once started, the time-out has no say.
  run.start();
  EXPECT_FALSE(run.queue.waiting_for_start());
  EXPECT_EQ(run.queue.timed_out(), std::nullopt);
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

TEST(Downloads, FileNamesStayInsideTheFolder) {
  const struct {
    std::string suggested;
    std::string name;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"a/b\\c.txt", "c.txt"},
      {"..", "download"},
      {"", "download"},
      {"line\nbreak.txt", "line_break.txt"},
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
      {std::string(250, 'x') + ".bin", std::string(200, 'x')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(safe_file_name(c.suggested), c.name) << c.suggested;
  // A long name of multi-byte characters is cut between characters.
  std::string wide;
  for (int i = 0; i < 120; ++i)
    wide += "\xc3\xa4";  // two bytes each
  EXPECT_EQ(safe_file_name(wide).size(), 200U);
}

TEST(Downloads, AnExistingFileIsNeverTheDestination) {
  std::set<std::string> present = {"/d/report.pdf", "/d/report (1).pdf", "/d/notes"};
  const auto taken = [&present](const std::string& p) { return present.contains(p); };
  EXPECT_EQ(unused_path("/d", "report.pdf", taken), "/d/report (2).pdf");
  EXPECT_EQ(unused_path("/d/", "notes", taken), "/d/notes (1)");
  EXPECT_EQ(unused_path("/d", "new.tar.gz", taken), "/d/new.tar.gz");
  present.insert("/d/new.tar.gz");
  EXPECT_EQ(unused_path("/d", "new.tar.gz", taken), "/d/new.tar (1).gz");
}

}  // namespace
}  // namespace quenfold::shell::gtk

namespace quenfold::shell::gtk {
namespace {

// The UI process's record against which a call's claimed origin is checked:
// it must match what the engine's documents report, or the program's own
// pages could not call at all.
TEST(DocumentOrigin, AsTheEngineSerialisesIt) {
  const struct {
    const char* address;
    const char* origin;
  } rows[] = {
      {"https://www.example.com/?app=desktop#x", "https://www.example.com"},
      {"https://www.example.com:443/", "https://www.example.com"},
      {"https://www.example.com:8443/a", "https://www.example.com:8443"},
      {"http://www.example.com/", "http://www.example.com"},
      {"https://user:pw@www.example.com/", "https://www.example.com"},
      {"quenfold-app://localhost/index.html", "quenfold-app://localhost"},
      {"quenfold-app://localhost:7/index.html", "quenfold-app://localhost:7"},
      {"about:blank", "null"},
      {"data:text/html,hi", "null"},
      {"blob:https://www.example.com/1234", "https://www.example.com"},
      {"blob:null/1234", "null"},
      {"not a url", "null"},
      {"", "null"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.address);
    EXPECT_EQ(document_origin_of(r.address), r.origin);
  }
}

}  // namespace
}  // namespace quenfold::shell::gtk

namespace quenfold::shell::gtk {
namespace {

// Each case is what the engine and the extension report, in order; the
// downloads it asks for and which of them may be saved.
TEST(DownloadGesture, OneDownloadByTheDocumentThatReceivedTheGesture) {
  constexpr std::int64_t ms = 1000;
  const std::string file = "https://www.example.com/__download?a.txt";
  const std::string other = "https://www.example.com/__download?b.txt";
  using steps = std::function<std::vector<bool>(download_gesture&)>;
  const auto click_in = [](download_gesture& g, std::int64_t at, bool main_frame) {
    g.input(at);
    g.document_gesture(at + 5 * ms, main_frame);
  };
  const struct {
    const char* what;
    steps run;
    std::vector<bool> expected;
  } rows[] = {
      {"a click on a link to an attachment in the top page",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         g.navigation(20 * ms, file, true, false);
         g.response(file, true);
         return std::vector<bool>{g.take(300 * ms, file)};
       },
       {true}},
      {"a link with the download attribute (no response of a frame)",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         g.navigation(20 * ms, file, true, false);
         return std::vector<bool>{g.take(30 * ms, file)};
       },
       {true}},
      {"a redirect to the attachment",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         g.navigation(20 * ms, other, true, false);
         g.navigation(60 * ms, file, false, true);
         g.response(file, true);
         return std::vector<bool>{g.take(300 * ms, file)};
       },
       {true}},
      {"one click, hidden frames every 50 ms that the engine calls gestures",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         std::vector<bool> saved;
         for (std::int64_t i = 0; i < 5; ++i) {
           const std::int64_t at = 10 * ms + i * 50 * ms;
           g.navigation(at, file, true, false);
           g.response(file, false);
           saved.push_back(g.take(at + 20 * ms, file));
         }
         return saved;
       },
       {false, false, false, false, false}},
      {"one click, the top page downloads twice",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         g.navigation(20 * ms, file, true, false);
         g.response(file, true);
         const bool first = g.take(100 * ms, file);
         g.navigation(200 * ms, other, true, false);
         g.response(other, true);
         return std::vector<bool>{first, g.take(300 * ms, other)};
       },
       {true, false}},
      {"a gesture in the top page, a cross-origin frame downloads 3 s later",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         g.navigation(3000 * ms, file, true, false);
         g.response(file, false);
         return std::vector<bool>{g.take(3100 * ms, file)};
       },
       {false}},
      {"a click inside a frame, the top page downloads",
       [&](download_gesture& g) {
         click_in(g, 0, false);
         g.navigation(20 * ms, file, true, false);
         g.response(file, true);
         return std::vector<bool>{g.take(100 * ms, file)};
       },
       {false}},
      {"a click inside a frame, that frame downloads",
       [&](download_gesture& g) {
         click_in(g, 0, false);
         g.navigation(20 * ms, file, true, false);
         g.response(file, false);
         return std::vector<bool>{g.take(100 * ms, file)};
       },
       {true}},
      {"a document's gesture without input from the window system",
       [&](download_gesture& g) {
         g.document_gesture(0, true);
         g.navigation(20 * ms, file, true, false);
         return std::vector<bool>{g.take(100 * ms, file)};
       },
       {false}},
      {"a navigation the engine does not call a gesture",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         g.navigation(20 * ms, file, false, false);
         g.response(file, true);
         return std::vector<bool>{g.take(100 * ms, file)};
       },
       {false}},
      {"a download of another address than the navigation's",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         g.navigation(20 * ms, file, true, false);
         return std::vector<bool>{g.take(100 * ms, other)};
       },
       {false}},
      {"the clicked page commits first: its gesture is spent",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         g.navigation(20 * ms, other, true, false);
         g.committed();
         return std::vector<bool>{g.take(100 * ms, other)};
       },
       {false}},
      {"a download long after its navigation",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         g.navigation(20 * ms, file, true, false);
         g.response(file, true);
         return std::vector<bool>{g.take(20 * ms + 11'000 * ms, file)};
       },
       {false}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    download_gesture g;
    EXPECT_EQ(r.run(g), r.expected);
  }
}

}  // namespace
}  // namespace quenfold::shell::gtk
