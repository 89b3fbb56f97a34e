// The resolved command access table that the script bridge checks every
// checked call against, and the check itself.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/url.h"
#include "web/url_pattern.h"

namespace quenfold::shell {

// Where a call came from: the local origin, or a remote document's address.
struct call_origin {
  bool local = false;
  std::optional<web::url> remote;  // set when not local
};

struct access_entry {
  bool local = false;                      // origin local ...
  std::optional<web::url_pattern> remote;  // ... or remote with this pattern
  std::vector<std::string> windows;        // glob patterns over window labels
  std::vector<std::string> webviews;       // glob patterns over webview labels
  std::optional<std::string> scope;        // key into command_scopes
};

// Allowed and denied items of one command or group, kept as the JSON the
// permissions define (for the opener: objects with "url" and, optionally,
// application conditions).
struct scope_lists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct access_table {
  std::map<std::string, std::vector<access_entry>, std::less<>> allowed;
  std::map<std::string, std::vector<access_entry>, std::less<>> denied;
  std::map<std::string, scope_lists, std::less<>> command_scopes;
  std::map<std::string, scope_lists, std::less<>> group_scopes;  // by group name

  // The allowed entries for `command` that match the caller, or nullopt when
  // the call is refused (denied, unknown name, or no entry qualifies).
  std::optional<std::vector<const access_entry*>> check(std::string_view command,
                                                        std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const call_origin& origin) const;
};

}  // namespace quenfold::shell
