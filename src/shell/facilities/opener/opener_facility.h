// The opener facility (command group "opener"): opens addresses with the
// user's default handlers and shows items in the system file manager, for
// pages the command access policy admitted. Its commands run on the shell's
// worker pool and reach the OS only through `platform`.
//
//   open_url            {"url": text, "with": text | null | absent}
//       Deny-then-allow scope check of the whole address text (scope.h);
//       refused with "Not allowed to open url <url>" (+ " with <program>").
//       Then the platform's open request; answers null.
//   reveal_item_in_dir  {"paths": [text, ...]}
//       Each path made absolute and checked to exist; items grouped by parent
//       folder (first-seen order), one file-manager request per folder. A
//       failure of the file manager for one folder is not reported.
//   open_path           {"path": text, "with": text | null | absent}
//       The path made absolute, scope-checked against path entries, refused
//       with "Not allowed to open path <path>" (+ " with <program>"), then
//       opened as a file: address through the platform. The program's grant
//       never admits this command.
//
// Argument faults answer "invalid args `<arg>` for command `<command>`:
// <reason>", the reason for a missing key being "command <command> missing
// required key <arg>".
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/app.h"
#include "shell/core/facility.h"
#include "shell/facilities/opener/platform.h"
#include "shell/facilities/opener/scope.h"

namespace quenfold::shell::opener {

// Decoded arguments; the views point into the call's JSON arguments.
struct open_url_args {
  std::string_view url;
  std::optional<std::string_view> with;
};
struct open_path_args {
  std::string_view path;
  std::optional<std::string_view> with;
};

result<open_url_args> decode_open_url_args(const nlohmann::json& args);
result<open_path_args> decode_open_path_args(const nlohmann::json& args);
result<std::vector<std::string_view>> decode_reveal_args(const nlohmann::json& args);

class opener_facility final : public facility {
 public:
  // The facility's name, which is also its command group.
  static constexpr std::string_view kName = "opener";
  // Its commands.
  static constexpr std::string_view kOpenUrl = "open_url";
  static constexpr std::string_view kRevealItemInDir = "reveal_item_in_dir";
  static constexpr std::string_view kOpenPath = "open_path";

  // `os` may be null only to report the missing service: initialize() then
  // fails instead of running commands that could do nothing.
  explicit opener_facility(std::shared_ptr<platform> os);

  // Reads the opener's scopes from the access table: the group-wide one and
  // every command scope an opener entry refers to. A malformed entry or a
  // dangling reference fails the initialisation.
  result<void> initialize(app& application, const nlohmann::json& settings) override;
  // The link rule (link_rule.h).
  std::vector<std::string> page_scripts() const override;
  const command* find_command(std::string_view name) const override;

 private:
  result<nlohmann::json> open_url(const invocation& call) const;
  result<nlohmann::json> reveal_item_in_dir(const invocation& call) const;
  result<nlohmann::json> open_path(const invocation& call) const;
  bool allowed(const call_context& context, target_kind what, std::string_view text,
               std::optional<std::string_view> with) const;

  std::shared_ptr<platform> m_platform;
  scope m_group_scope;
  std::map<std::string, scope, std::less<>> m_command_scopes;
  command m_open_url;
  command m_reveal_item_in_dir;
  command m_open_path;
};

}  // namespace quenfold::shell::opener
