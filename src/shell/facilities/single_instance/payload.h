// The handoff between two launches: the per-user object names and the
// payload a later launch sends to the running instance.
//
// Payload (UTF-8, no terminating NUL): the working directory, then for each
// argument, program path first, one NUL byte and the argument:
//   "/home/u" NUL "/usr/bin/quenfold" NUL "quenfold://x?code=1"
// An older form separates the fields with '|' and ends at its first NUL.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold::shell::single_instance {

// Type tags of the two payload forms (the Windows message's dwData).
inline constexpr std::uint64_t kNulSeparatedForm = 1543;
inline constexpr std::uint64_t kBarSeparatedForm = 1542;

// Per-user names of the instance objects, each the application identifier
// and a fixed suffix, used as they are (no namespace prefix).
struct object_names {
  std::string identifier;    // e.g. "com.quenfold.desktop"
  std::string mutex;         // identifier + "-sim"
  std::string window_class;  // identifier + "-sic"
  std::string window_title;  // identifier + "-siw"
  friend bool operator==(const object_names&, const object_names&) = default;
};
object_names names_for(std::string_view identifier);

// One launch as the running instance receives it.
struct launch {
  std::string working_directory;  // empty when unknown
  std::vector<std::string> args;  // program path first
  friend bool operator==(const launch&, const launch&) = default;
};

// The NUL-separated payload of a launch. Invalid UTF-8 in any field becomes
// U+FFFD; so does a NUL inside a field, which the form cannot carry and which
// would otherwise split it into two arguments.
std::string encode_payload(std::string_view working_directory, std::span<const std::string> args);

// Decodes a payload of form `form`. The bytes are read as UTF-8 with each
// invalid sequence as U+FFFD and split at every separator, keeping empty
// fields: the first field is the working directory, the rest the arguments
// (so no separator gives a working directory and no arguments, and a trailing
// separator a last, empty argument). The bar form first ends at its first NUL.
// nullopt for any other form.
std::optional<launch> decode_payload(std::uint64_t form, std::string_view payload);

}  // namespace quenfold::shell::single_instance
