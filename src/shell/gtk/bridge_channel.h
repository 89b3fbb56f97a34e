// The UI process half of the script bridge: calls arrive from our web
// process extension as user messages on the web view that shows the calling
// document.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <thread>

#include "shell/core/backend.h"
#include "shell/core/bridge_limits.h"
#include "shell/gtk/document_origin.h"

namespace quenfold::shell::gtk {

// What the UI process knows of the view a call came from.
struct bridge_view {
  window_sink& sink;
  // The calls of the view's pages waiting for their answer.
  bridge_call_slots& slots;
  // The serialised origin of the view's committed main-frame address, as the
  // UI process recorded it; empty before the first commit.
  std::string_view committed_origin;
  std::thread::id main_thread;
};

// Hands a bridge call in `message` to the view's sink and answers it through
// the message's reply, on the main thread, once: with the result, the error
// text, or "no answer" when the core drops the call. A call over the body
// limit, past the calls in flight, or whose claimed origin is not the
// view's committed one is refused before it is copied. False when `message`
// is not a bridge call (the engine's default handling goes on).
bool receive_bridge_call(WebKitUserMessage* message, const bridge_view& view);

}  // namespace quenfold::shell::gtk
