// The opener's scopes: which addresses open_url, and which paths open_path,
// may open, and with which program.
//
// An entry is one JSON object of a permission's allow or deny list:
//   {"url": "https://*"}                  an address entry, no program may be named
//   {"url": "tel:*", "app": true}         any program or none ("app": false: never)
//   {"url": "tel:*", "app": "dialer"}     exactly the program "dialer"
//   {"path": "/home/*/Downloads/*"}       a path entry (same "app" forms)
// "app" absent or null is the first form. Patterns are globs over the whole
// text (web::glob_match: case-sensitive, '*' crosses '/', '?', classes).
// Address entries never match paths and path entries never match addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/base/result.h"
#include "shell/core/access_table.h"

namespace quenfold::shell::opener {

enum class target_kind : std::uint8_t { address, path };

struct scope_entry {
  enum class app_rule : std::uint8_t {
    no_program,  // holds only when the call names no program
    any,         // "app": true
    never,       // "app": false
    named,       // holds when the call names exactly `program`
  };
  target_kind kind = target_kind::address;
  std::string pattern;
  app_rule rule = app_rule::no_program;
  std::string program;

  // Whether this entry covers opening `text` (of `kind`) with `program`
  // (nullopt: the default handler).
  bool matches(target_kind what, std::string_view text,
               std::optional<std::string_view> with) const noexcept;
};

struct scope {
  std::vector<scope_entry> allow;
  std::vector<scope_entry> deny;
};

// Reads one allow/deny pair; an entry that is not of a form above is an
// error naming it.
result<scope> parse_scope(const scope_lists& lists);

// The deny-then-allow test over several scopes at once (the command's own
// and the group's): refused when any deny entry of any of them matches;
// otherwise allowed when some allow entry matches.
bool scope_allows(std::span<const scope* const> scopes, target_kind what, std::string_view text,
                  std::optional<std::string_view> with) noexcept;

}  // namespace quenfold::shell::opener
