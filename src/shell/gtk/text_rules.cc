#include "shell/gtk/text_rules.h"

#include <charconv>
#include <limits>

namespace quenfold::shell::gtk {

std::optional<std::string> language_tag_from_locales(std::span<const std::string_view> locales) {
  for (std::string_view name : locales) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
      continue;
    std::string tag(name);
    for (char& c : tag) {
      if (c == '_')
        c = '-';
    }
    return tag;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> timestamp_in_startup_id(std::string_view startup_id) {
  constexpr std::string_view kMarker = "_TIME";
  const auto at = startup_id.rfind(kMarker);
  if (at == std::string_view::npos)
    return std::nullopt;
  const std::string_view digits = startup_id.substr(at + kMarker.size());
  if (digits.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() ||
      value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string_view path_after_authority(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos)
    return {};
  std::string_view rest = address.substr(colon + 1);
  if (!rest.starts_with("//"))
    return rest;
  rest.remove_prefix(2);
  const auto end = rest.find_first_of("/?#");
  return end == std::string_view::npos ? std::string_view() : rest.substr(end);
}

std::string engine_data_folder(std::string_view data_home, std::string_view identifier) {
  std::string folder(data_home);
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  folder += identifier;
  return folder;
}

}  // namespace quenfold::shell::gtk
