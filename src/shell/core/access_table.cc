/*
 * Decides whether a caller may run a command, from its origin and its window or webview label.
 * check consults the denied entries first, then collects the allowed ones that qualify. admits_any
 * applies the same test to the allowed entries of all commands and does not read the denied ones.
 */
#include "shell/core/access_table.h"

#include "web/glob.h"

namespace quenfold::shell {
namespace {

bool origin_matches(const access_entry& entry, const call_origin& origin) {
  if (origin.local) {
    return entry.local;
  }
  // A remote caller without a parsed address matches no entry, and a local entry never admits a
  // remote one.
  return !entry.local && entry.remote && origin.remote && entry.remote->matches(*origin.remote);
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& p : patterns) {
    if (web::glob_match(p, label))
      return true;
  }
  return false;
}

bool qualifies(const access_entry& entry, std::string_view window_label,
               std::string_view webview_label, const call_origin& origin) {
  // One label list is enough: an entry with windows {"main"} and no webviews still qualifies for
  // window main.
  return origin_matches(entry, origin) &&
         (any_glob(entry.windows, window_label) || any_glob(entry.webviews, webview_label));
}

}  // namespace

std::optional<access_matches> access_table::check(std::string_view command,
                                                  std::string_view window_label,
                                                  std::string_view webview_label,
                                                  const call_origin& origin) const {
  if (const auto it = denied.find(command); it != denied.end()) {
    for (const auto& entry : it->second) {
      // Denial goes by origin alone; the entry's window and webview patterns do not narrow it.
      if (origin_matches(entry, origin))
        return std::nullopt;
    }
  }
  const auto it = allowed.find(command);
  if (it == allowed.end())
    return std::nullopt;
  access_matches matching;
  for (const auto& entry : it->second) {
    if (qualifies(entry, window_label, webview_label, origin))
      matching.push_back(&entry);
  }
  if (matching.empty())
    return std::nullopt;
  return matching;
}

bool access_table::admits_any(std::string_view window_label, std::string_view webview_label,
                              const call_origin& origin) const {
  for (const auto& [command, entries] : allowed) {
    for (const auto& entry : entries) {
      if (qualifies(entry, window_label, webview_label, origin))
        return true;
    }
  }
  return false;
}

}  // namespace quenfold::shell
