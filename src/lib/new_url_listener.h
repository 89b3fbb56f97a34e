// The new-URL listener: receives the deep-link facility's event payloads and
// hands each address to the deep-link handler.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "shell/core/app.h"
#include "web/url.h"

namespace quenfold {

// The addresses of a payload that is strict JSON: optional JSON white space,
// an array whose elements are all strings, optional white space, nothing
// else. Each string is parsed as an absolute address. nullopt when the
// payload is anything else or any element does not parse: the event is then
// dropped whole.
std::optional<std::vector<web::url>> parse_new_url_payload(std::string_view payload);

// Calls handle_deep_link() for each address of the payload, in order, or for
// none of them. Main thread.
void on_new_url(shell::app& application, std::string_view payload);

}  // namespace quenfold
