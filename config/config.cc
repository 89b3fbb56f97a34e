/*
 * Derives the web addresses, origin patterns and application identifier from the compiled-in
 * service domain, and assembles the configuration record the shell is built from. The string
 * helpers build on one another, so a change to the www host also moves the origin, start address
 * and www pattern. Only build_app_config can fail: it hands back the error of the version parse or
 * of the access table instead of a partial record.
 */
#include "config/config.h"

#include <vector>

#include "config/service.h"
#include "shell/facilities/deep_link/deep_link.h"

namespace quenfold::config {

std::string_view service_domain() {
  return kServiceDomain;
}

std::string www_host() {
  return "www." + std::string(kServiceDomain);
}

std::string service_origin() {
  return "https://" + www_host();
}

std::string start_address() {
  return service_origin() + "/?app=desktop";
}

// Cuts the domain at its dots and joins the labels last to first, so example.com gives
// com.example.desktop; a domain without dots is a single label.
std::string application_identifier() {
  std::vector<std::string_view> labels;
  std::string_view rest = kServiceDomain;
  while (true) {
    const auto dot = rest.find('.');
    labels.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos)
      break;
    rest = rest.substr(dot + 1);
  }
  std::string id;
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
    id += *it;
    id += '.';
  }
  return id + "desktop";
}

std::string www_pattern() {
  return "https://" + www_host() + "/*";
}

std::string bare_domain_pattern() {
  return "https://" + std::string(kServiceDomain) + "/*";
}

shell::result<shell::app_config> build_app_config() {
  shell::app_config c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = application_identifier();

  auto version = shell::semver::parse(kVersion);
  if (!version)
    return tl::unexpected(std::move(version.error()));
  c.package = {.name = std::string(kProductName),
               .version = std::move(*version),
               .authors = "",
               .description = std::string(kDescription),
               .short_name = std::string(kShortName)};

  // redeem_address_for compares links with this same scheme constant, so both must change
  // together.
  c.facility_settings.emplace(
      shell::deep_link::deep_link_facility::kName,
      nlohmann::json{{"desktop", {{"schemes", nlohmann::json::array({kDeepLinkScheme})}}}});

  // No content-security policy, no prototype freezing, no bridge isolation and
  // no global API object: the defaults of security_settings.
  c.security = {};

  // Plain embedding: the served bytes are the stored bytes.
  c.assets.push_back({.key = "/index.html", .stored = loading_page(), .decode = nullptr});

  auto access = build_access_table();
  if (!access)
    return tl::unexpected(std::move(access.error()));
  c.access = std::move(*access);
  return c;
}

}  // namespace quenfold::config
