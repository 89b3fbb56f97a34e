// The Linux window's own records: the origin a bridge call's claim is
// checked against, and which download a user's gesture allows.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/document_origin.h"
#include "shell/gtk/download_gesture.h"

namespace quenfold::shell::gtk {
namespace {

// The UI process's record against which a call's claimed origin is checked:
// it must match what the engine's documents report, or the program's own
// pages could not call at all.
TEST(DocumentOrigin, AsTheEngineSerialisesIt) {
  // Default ports and any user name or password vanish from the origin, while a port such as 8443
  // stays. The custom scheme keeps its host, and its port if one is given, instead of becoming an
  // opaque origin. A blob address takes the origin of the address inside it, so blob:null/1234
  // gives null. Text that is no address gives the string "null" as well, not an error.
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

// Each case is what the engine and the extension report, in order; the
// downloads it asks for and which of them may be saved.
TEST(DownloadGesture, OneDownloadByTheDocumentThatReceivedTheGesture) {
  // One millisecond is 1000 units, so every time passed below is in microseconds. The times are
  // plain numbers, so no case waits for a real clock.
  constexpr std::int64_t ms = 1000;
  const std::string file = "https://www.example.com/__download?a.txt";
  const std::string other = "https://www.example.com/__download?b.txt";
  using steps = std::function<std::vector<bool>(download_gesture&)>;
  // A full click needs both halves in this order: input from the window system, then 5 ms later
  // the document's own report of a gesture. The flag says whether the main frame or a frame inside
  // it received the click.
  const auto click_in = [](download_gesture& g, std::int64_t at, bool main_frame) {
    g.input(at);
    g.document_gesture(at + 5 * ms, main_frame);
  };
  // Each run drives one fresh record and returns the answers of take() in call order, so expected
  // has one entry for each download asked for.
  const struct {
    const char* what;
    steps run;
    std::vector<bool> expected;
  } rows[] = {
      {"a click on a link to an attachment in the top page",
       [&](download_gesture& g) {
         // Input at 0, the gesture at 5 ms, the navigation at 20 ms and a main-frame response all
         // agree, so the take at 300 ms is allowed.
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
         // Without a response nothing tells which frame is downloading, and the take must still be
         // allowed on the gesture and the matching address.
         return std::vector<bool>{g.take(30 * ms, file)};
       },
       {true}},
      {"a redirect to the attachment",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         g.navigation(20 * ms, other, true, false);
         // The redirect step is not itself marked as a gesture. The permission has to carry over
         // from the first navigation and move to the new address, or the take of that address
         // would fail.
         g.navigation(60 * ms, file, false, true);
         g.response(file, true);
         return std::vector<bool>{g.take(300 * ms, file)};
       },
       {true}},
      {"one click, hidden frames every 50 ms that the engine calls gestures",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         std::vector<bool> saved;
         // The navigations come at 10, 60, 110, 160 and 210 ms, each followed by a take 20 ms
         // later. The click was in the main frame but the responses belong to another frame, so
         // even the first one is refused.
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
         // The first take used up the click. Marking this second navigation as a gesture does not
         // bring it back, so the second answer is false.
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
         // The click was reported for an inner frame and the response for the main frame. This
         // mismatch alone refuses the download; the next case changes only this flag and is
         // allowed.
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
         // There is no input() call here, so the document's word alone must not open a download.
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
         // The navigation recorded one address and the take names another, so the permission does
         // not cover it.
         return std::vector<bool>{g.take(100 * ms, other)};
       },
       {false}},
      {"the clicked page commits first: its gesture is spent",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         g.navigation(20 * ms, other, true, false);
         // The commit comes between the navigation and the take. The address still matches, so the
         // refusal can only come from the commit.
         g.committed();
         return std::vector<bool>{g.take(100 * ms, other)};
       },
       {false}},
      {"a download long after its navigation",
       [&](download_gesture& g) {
         click_in(g, 0, true);
         g.navigation(20 * ms, file, true, false);
         g.response(file, true);
         // The take comes 11 seconds after the navigation, with frame and address both matching,
         // so only the elapsed time can refuse it.
         return std::vector<bool>{g.take(20 * ms + 11'000 * ms, file)};
       },
       {false}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A new record for each row keeps a click left unspent by one case from allowing a download in
    // the next.
    download_gesture g;
    EXPECT_EQ(r.run(g), r.expected);
  }
}

}  // namespace
}  // namespace quenfold::shell::gtk
