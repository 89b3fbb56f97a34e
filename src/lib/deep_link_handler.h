// The deep-link handler: turns a sign-in deep link into a navigation of the
// main window to the service's redeem address, then brings the window to the
// front. The sign-in code is a credential: it goes into that navigation and
// nowhere else (no log, no message, no file).
#pragma once

#include <optional>

#include "shell/core/app.h"
#include "web/url.h"

namespace quenfold {

// The redeem address for `link`: https://www.<domain>/api/desktop/redeem?code=<code>,
// where <code> is the first "code" pair of the link's query, decoded as
// application/x-www-form-urlencoded and written back through the byte
// serialiser. nullopt when the link's scheme is not the program's own, it has
// no (or an empty) query, no pair is named "code", or the redeem address does
// not parse.
std::optional<web::url> redeem_address_for(const web::url& link);

// Navigates the window `main` to redeem_address_for(link), then unminimizes,
// shows and focuses it; each step runs whatever became of the one before.
// Nothing happens without a redeem address or without the window. Main thread.
void handle_deep_link(shell::app& application, const web::url& link);

}  // namespace quenfold
