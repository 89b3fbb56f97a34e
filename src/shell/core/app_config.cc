#include "shell/core/app_config.h"

#include <charconv>

namespace quenfold::shell {
namespace {

bool parse_number(std::string_view part, std::uint64_t& out) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) {
    return false;
  }
  const auto* end = part.data() + part.size();
  const auto [ptr, ec] = std::from_chars(part.data(), end, out);
  return ec == std::errc{} && ptr == end;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id = text.substr(start, dot - start);
    if (id.empty()) {
      return false;
    }
    for (const char c : id) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) {
        return false;
      }
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

}  // namespace

result<semver> semver::parse(std::string_view text) {
  semver v;
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(v.build)) {
      return fail("invalid build metadata in version \"" + std::string(text) + "\"");
    }
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(v.pre_release)) {
      return fail("invalid pre-release in version \"" + std::string(text) + "\"");
    }
  }
  const auto dot1 = core.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || !parse_number(core.substr(0, dot1), v.major) ||
      !parse_number(core.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
      !parse_number(core.substr(dot2 + 1), v.patch)) {
    return fail("invalid version \"" + std::string(text) + "\"");
  }
  return v;
}

nlohmann::json app_config::settings_for(std::string_view facility) const {
  const auto it = facility_settings.find(facility);
  return it == facility_settings.end() ? nlohmann::json() : it->second;
}

std::optional<std::string> app_config::find_asset(std::string_view key) const {
  for (const auto& a : assets) {
    if (a.key == key) {
      return a.decode != nullptr ? a.decode(a.stored) : std::string(a.stored);
    }
  }
  return std::nullopt;
}

}  // namespace quenfold::shell
