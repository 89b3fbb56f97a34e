/*
 * Passes one permission along a chain of input, document gesture, navigation and download. Each
 * link uses up the one before it and lapses after its own time limit, so a single input allows at
 * most one download.
 */
#include "shell/gtk/download_gesture.h"

namespace quenfold::shell::gtk {

void download_gesture::input(std::int64_t now) {
  m_input = now;
}

void download_gesture::document_gesture(std::int64_t now, bool main_frame) {
  if (!m_input || now - *m_input > kInputToDocumentMicros)
    return;
  m_input.reset();
  m_gesture = gesture{now, main_frame};
}

void download_gesture::navigation(std::int64_t now, std::string_view address, bool user_gesture,
                                  bool redirect) {
  if (redirect) {
    // A redirect changes only the address: the start time stays, and once a response is recorded
    // the address is fixed.
    if (m_navigation && !m_navigation->response_main_frame)
      m_navigation->address.assign(address);
    return;
  }
  if (!user_gesture || !m_gesture)
    return;
  const gesture g = *m_gesture;
  m_gesture.reset();
  if (now - g.at > kGestureToNavigationMicros)
    return;
  m_navigation = navigation_taken{now, std::string(address), g.main_frame, std::nullopt};
}

void download_gesture::response(std::string_view address, bool main_frame) {
  // The first matching response wins; later ones leave the recorded frame alone.
  if (m_navigation && !m_navigation->response_main_frame && m_navigation->address == address)
    m_navigation->response_main_frame = main_frame;
}

void download_gesture::committed() {
  m_gesture.reset();
  m_navigation.reset();
}

bool download_gesture::take(std::int64_t now, std::string_view address) {
  if (!m_navigation)
    return false;
  const navigation_taken n = std::move(*m_navigation);
  // Cleared before the checks, so a mismatched or late download uses up the permission too.
  m_navigation.reset();
  if (n.address != address || now - n.at > kNavigationToDownloadMicros)
    return false;
  // A download the engine starts from the navigation itself (a link's
  // download attribute) has no response of a frame; it is the clicked
  // document's own.
  return n.response_main_frame.value_or(n.main_frame) == n.main_frame;
}

}  // namespace quenfold::shell::gtk
