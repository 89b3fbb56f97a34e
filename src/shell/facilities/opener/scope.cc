#include "shell/facilities/opener/scope.h"

#include "web/glob.h"

namespace quenfold::shell::opener {
namespace {

result<scope_entry> parse_entry(const nlohmann::json& item) {
  const auto bad = [&item](std::string_view why) {
    return fail("invalid opener scope entry " +
                item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ": " +
                std::string(why));
  };
  if (!item.is_object())
    return bad("not an object");
  const auto url = item.find("url");
  const auto path = item.find("path");
  if ((url == item.end()) == (path == item.end()))
    return bad("needs exactly one of `url` and `path`");
  const auto target = url != item.end() ? url : path;
  if (!target->is_string())
    return bad("the pattern is not a string");

  scope_entry entry;
  entry.kind = url != item.end() ? target_kind::address : target_kind::path;
  entry.pattern = target->get<std::string>();
  if (const auto app = item.find("app"); app != item.end() && !app->is_null()) {
    if (app->is_boolean()) {
      entry.rule = app->get<bool>() ? scope_entry::app_rule::any : scope_entry::app_rule::never;
    } else if (app->is_string()) {
      entry.rule = scope_entry::app_rule::named;
      entry.program = app->get<std::string>();
    } else {
      return bad("`app` must be a boolean or a program name");
    }
  }
  return entry;
}

result<std::vector<scope_entry>> parse_list(const std::vector<nlohmann::json>& items) {
  std::vector<scope_entry> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto entry = parse_entry(item);
    if (!entry)
      return tl::unexpected(std::move(entry.error()));
    out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace

bool scope_entry::matches(target_kind what, std::string_view text,
                          std::optional<std::string_view> with) const noexcept {
  if (what != kind || !web::glob_match(pattern, text))
    return false;
  switch (rule) {
    case app_rule::no_program:
      return !with.has_value();
    case app_rule::any:
      return true;
    case app_rule::never:
      return false;
    case app_rule::named:
      return with.has_value() && *with == program;
  }
  return false;
}

result<scope> parse_scope(const scope_lists& lists) {
  auto allow = parse_list(lists.allow);
  if (!allow)
    return tl::unexpected(std::move(allow.error()));
  auto deny = parse_list(lists.deny);
  if (!deny)
    return tl::unexpected(std::move(deny.error()));
  return scope{std::move(*allow), std::move(*deny)};
}

bool scope_allows(std::span<const scope* const> scopes, target_kind what, std::string_view text,
                  std::optional<std::string_view> with) noexcept {
  for (const scope* s : scopes) {
    for (const auto& entry : s->deny) {
      if (entry.matches(what, text, with))
        return false;
    }
  }
  for (const scope* s : scopes) {
    for (const auto& entry : s->allow) {
      if (entry.matches(what, text, with))
        return true;
    }
  }
  return false;
}

}  // namespace quenfold::shell::opener
