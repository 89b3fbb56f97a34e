// Which download a user's gesture allows: one, started by the document that
// received the gesture, shortly after it. Pure: the window feeds it what the
// engine and the web process extension report, with the time in
// microseconds of a monotonic clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenfold::shell::gtk {

class download_gesture {
 public:
  // An input event reached the view (the window system's, which no page can
  // make).
  static constexpr std::int64_t kInputToDocumentMicros = 1'000'000;
  // A document's gesture starts a navigation within this time, or lapses.
  static constexpr std::int64_t kGestureToNavigationMicros = 1'000'000;
  // The navigation it started turns into a download within this time.
  static constexpr std::int64_t kNavigationToDownloadMicros = 10'000'000;

  void input(std::int64_t now);
  // The extension saw a trusted pointer or key event in a document: the main
  // frame's, or a frame's inside it. Counts only just after an input event.
  void document_gesture(std::int64_t now, bool main_frame);
  // A navigation the engine attributes to a user gesture (which timers carry
  // on for a while): the first after a document's gesture takes it; a
  // redirect of the navigation that took it moves it along.
  void navigation(std::int64_t now, std::string_view address, bool user_gesture, bool redirect);
  // The response to a request arrived, for the main frame or another.
  void response(std::string_view address, bool main_frame);
  // The main frame committed a new document: what was given for the old one
  // is gone.
  void committed();
  // Whether a download of `address` may be saved now; spends the gesture.
  bool take(std::int64_t now, std::string_view address);

 private:
  std::optional<std::int64_t> m_input;
  struct gesture {
    std::int64_t at = 0;
    bool main_frame = true;
  };
  std::optional<gesture> m_gesture;
  struct navigation_taken {
    std::int64_t at = 0;
    std::string address;
    bool main_frame = true;  // of the document whose gesture it took
    std::optional<bool> response_main_frame;
  };
  std::optional<navigation_taken> m_navigation;
};

}  // namespace quenfold::shell::gtk
