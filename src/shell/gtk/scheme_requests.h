// Answers to requests of the local origin's custom scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/backend.h"

namespace quenfold::shell::gtk {

// Finishes `request` as a network error with `message`.
void finish_with_error(WebKitURISchemeRequest* request, const char* message);

// Answers `request` with a status, content type, headers and body.
void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 std::string_view body);

// Answers a request to the local origin from `sink` (the asset table).
void answer_local_request(WebKitURISchemeRequest* request, window_sink& sink);

}  // namespace quenfold::shell::gtk
