// The UI process half of the script bridge: calls arrive from our web
// process extension as user messages on the web view that shows the calling
// document.
#pragma once

#include <webkit2/webkit2.h>

#include <thread>

#include "shell/core/backend.h"

namespace quenfold::shell::gtk {

// Hands a bridge call in `message` to `sink` and answers it through the
// message's reply, on the main thread (`main_thread`), once: with the
// result, the error text, or "no answer" when the core drops the call. False
// when `message` is not a bridge call (the engine's default handling goes on).
bool receive_bridge_call(WebKitUserMessage* message, window_sink& sink,
                         std::thread::id main_thread);

}  // namespace quenfold::shell::gtk
