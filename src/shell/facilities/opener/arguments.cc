// Decoding of the opener commands' arguments, with the shell's messages.
#include "shell/facilities/opener/opener_facility.h"

namespace quenfold::shell::opener {
namespace {

tl::unexpected<error> invalid_args(std::string_view arg, std::string_view command,
                                   std::string_view reason) {
  std::string s = "invalid args `";
  s += arg;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += reason;
  return fail(std::move(s));
}

tl::unexpected<error> missing_key(std::string_view arg, std::string_view command) {
  return invalid_args(
      arg, command,
      "command " + std::string(command) + " missing required key " + std::string(arg));
}

tl::unexpected<error> wrong_type(std::string_view arg, std::string_view command,
                                 const nlohmann::json& value, std::string_view expected) {
  return invalid_args(
      arg, command,
      "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected));
}

// The member `key` of `args`, or null when `args` is not an object or lacks it.
const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object())
    return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

result<std::string_view> required_string(const nlohmann::json& args, std::string_view key,
                                         std::string_view command) {
  const auto* value = member(args, key);
  if (value == nullptr)
    return missing_key(key, command);
  if (!value->is_string())
    return wrong_type(key, command, *value, "a string");
  return std::string_view(value->get_ref<const std::string&>());
}

// Absent or null: no program named.
result<std::optional<std::string_view>> optional_program(const nlohmann::json& args,
                                                         std::string_view command) {
  const auto* value = member(args, "with");
  if (value == nullptr || value->is_null())
    return std::optional<std::string_view>();
  if (!value->is_string())
    return wrong_type("with", command, *value, "a string");
  return std::optional<std::string_view>(value->get_ref<const std::string&>());
}

}  // namespace

result<open_url_args> decode_open_url_args(const nlohmann::json& args) {
  auto url = required_string(args, "url", "open_url");
  if (!url)
    return tl::unexpected(std::move(url.error()));
  auto with = optional_program(args, "open_url");
  if (!with)
    return tl::unexpected(std::move(with.error()));
  return open_url_args{*url, *with};
}

result<open_path_args> decode_open_path_args(const nlohmann::json& args) {
  auto path = required_string(args, "path", "open_path");
  if (!path)
    return tl::unexpected(std::move(path.error()));
  auto with = optional_program(args, "open_path");
  if (!with)
    return tl::unexpected(std::move(with.error()));
  return open_path_args{*path, *with};
}

result<std::vector<std::string_view>> decode_reveal_args(const nlohmann::json& args) {
  constexpr std::string_view kCommand = "reveal_item_in_dir";
  const auto* paths = member(args, "paths");
  if (paths == nullptr)
    return missing_key("paths", kCommand);
  if (!paths->is_array())
    return wrong_type("paths", kCommand, *paths, "a sequence");
  std::vector<std::string_view> out;
  out.reserve(paths->size());
  for (const auto& p : *paths) {
    if (!p.is_string())
      return wrong_type("paths", kCommand, p, "a string");
    out.emplace_back(p.get_ref<const std::string&>());
  }
  return out;
}

}  // namespace quenfold::shell::opener
