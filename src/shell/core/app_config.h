// The application configuration record the shell is built from: identity,
// package information, facility settings, security switches, the window icon
// and the asset table served at the local origin. Read-only once built.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/base/result.h"
#include "shell/core/access_table.h"

namespace quenfold::shell {

struct semver {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  // "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with numbers without leading zeros.
  static result<semver> parse(std::string_view text);
  friend bool operator==(const semver&, const semver&) = default;
};

struct package_info {
  std::string name;
  semver version;
  std::string authors;
  std::string description;
  std::string short_name;
};

struct image {
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct security_settings {
  std::optional<std::string> content_security_policy;  // none: pages go out unchanged
  bool freeze_prototype = false;
  bool bridge_isolation = false;
  bool expose_global_api = false;
};

// One embedded asset. `stored` is the embedded form; `decode` turns it into
// the served bytes on every lookup (identity for plain embedding).
struct asset {
  std::string key;  // begins with "/"
  std::string_view stored;
  std::string (*decode)(std::string_view stored) = nullptr;
};

struct app_config {
  std::string product_name;
  std::string version;
  std::string identifier;
  package_info package;
  std::map<std::string, nlohmann::json, std::less<>> facility_settings;
  std::optional<image> window_icon;
  security_settings security;
  std::vector<asset> assets;
  access_table access;

  // The settings of one facility, or JSON null when it has none.
  nlohmann::json settings_for(std::string_view facility) const;
  // The decoded bytes of the asset with `key`, decoded anew on every call.
  std::optional<std::string> find_asset(std::string_view key) const;
};

}  // namespace quenfold::shell
