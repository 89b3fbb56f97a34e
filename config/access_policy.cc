// The program's single command grant, resolved: pages of the service's two
// HTTPS origins and of the local origin, in the window `main`, may call the
// opener group's default set; open_url accepts the default address scope.
#include <array>

#include "config/config.h"
#include "shell/core/bridge_call.h"
#include "shell/facilities/opener/opener_facility.h"
#include "web/url_pattern.h"

namespace quenfold::config {

shell::result<shell::access_table> build_access_table() {
  auto www = web::url_pattern::parse(www_pattern());
  if (!www)
    return shell::fail("invalid remote pattern " + www_pattern() + ": " + www.error());
  auto bare = web::url_pattern::parse(bare_domain_pattern());
  if (!bare) {
    return shell::fail("invalid remote pattern " + bare_domain_pattern() + ": " + bare.error());
  }

  const std::vector<std::string> windows{std::string(kMainWindowLabel)};
  std::vector<shell::access_entry> entries;
  entries.push_back({.local = true,
                     .remote = std::nullopt,
                     .windows = windows,
                     .webviews = {},
                     .scope = std::nullopt});
  entries.push_back({.local = false,
                     .remote = std::move(*www),
                     .windows = windows,
                     .webviews = {},
                     .scope = std::nullopt});
  entries.push_back({.local = false,
                     .remote = std::move(*bare),
                     .windows = windows,
                     .webviews = {},
                     .scope = std::nullopt});

  shell::access_table table;
  // allow-open-url and allow-reveal-item-in-dir of the opener's default set.
  using shell::opener::opener_facility;
  for (const std::string_view command :
       {opener_facility::kOpenUrl, opener_facility::kRevealItemInDir}) {
    table.allowed.emplace(shell::plugin_command_name(opener_facility::kName, command), entries);
  }
  // allow-default-urls: the open scope, group-wide for the opener.
  shell::scope_lists open_scope;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    open_scope.allow.push_back(nlohmann::json{{"url", pattern}});
  }
  table.group_scopes.emplace(shell::opener::opener_facility::kName, std::move(open_scope));
  return table;
}

}  // namespace quenfold::config
