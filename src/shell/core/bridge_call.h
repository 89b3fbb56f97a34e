// Reading one script-bridge message: the pure steps of the dispatch that
// need no application, so they can be tested on their own.
//
// A message is the JSON text {"key": text, "name": text, "args": any} that the
// page-side bridge sends. JSON.stringify writes a lone UTF-16 surrogate in a
// string as an escape such as "\ud800", which is valid JSON text but no
// Unicode text; such a call is still read (its key and name decide whether and
// how it is answered) and its arguments are marked as bad text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace quenfold::shell {

struct bridge_call {
  std::string name;
  // The call's arguments; an empty object when absent or null.
  nlohmann::json args = nlohmann::json::object();
  // Set when the arguments hold a lone surrogate escape: the member of `args`
  // holding it ("args" itself when `args` is not an object), and the reason.
  struct bad_text {
    std::string arg;
    std::string reason;
  };
  std::optional<bad_text> bad_args;
};

enum class bridge_call_fault {
  unanswered,  // not a JSON object, or without this process's key: dropped
  bad_name,    // keyed, but `name` is missing or not a string
};

// Reads `body` and checks its key against `key` in time independent of how
// much of a guessed key is right. Never throws; arguments of any depth are
// moved, never copied recursively.
tl::expected<bridge_call, bridge_call_fault> parse_bridge_call(std::string_view body,
                                                               std::string_view key);

// The key check and the name of a call, read without keeping its arguments:
// for a caller that no command admits, whose call is refused whatever it
// asks. The same answers as parse_bridge_call for the key and the name, in
// memory independent of the arguments' size.
tl::expected<std::string, bridge_call_fault> read_bridge_call_name(std::string_view body,
                                                                   std::string_view key);

// "plugin:GROUP|COMMAND[|...]" split into its group and command: the group is
// the text before the first '|', the command the text after it up to a second
// '|' or the end (empty without '|'). nullopt for a name without "plugin:".
struct command_name {
  std::string_view group;
  std::string_view command;
  friend bool operator==(const command_name&, const command_name&) = default;
};
std::optional<command_name> split_command_name(std::string_view name) noexcept;
// The name a page calls: "plugin:GROUP|COMMAND".
std::string plugin_command_name(std::string_view group, std::string_view command);

}  // namespace quenfold::shell
