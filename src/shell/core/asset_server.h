// Serving the embedded asset table at the shell's local origin.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/app_config.h"

namespace quenfold::shell {

struct http_response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* header(std::string_view name) const;
};

// Builds the response for `request_path` (the request address without its
// origin: path, optionally with query and fragment). `allow_origin` is the
// origin of the address the requesting window was created with.
http_response serve_local_asset(const app_config& config, std::string_view request_path,
                                std::string_view allow_origin);

// The Content-Type for an asset key, from its file type.
std::string_view mime_type_for(std::string_view key);

}  // namespace quenfold::shell
