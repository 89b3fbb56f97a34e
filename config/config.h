// The program's built-in configuration. Every service address and per-user
// name is derived here from the one build setting, the service domain.
#pragma once

#include <string>
#include <string_view>

#include "shell/base/result.h"
#include "shell/core/app_config.h"

namespace quenfold::config {

inline constexpr std::string_view kProductName = "Quenfold";
inline constexpr std::string_view kDescription = "Quenfold desktop app";
inline constexpr std::string_view kShortName = "quenfold";
inline constexpr std::string_view kDeepLinkScheme = "quenfold";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kRedeemPath = "/api/desktop/redeem";

std::string_view service_domain();
// "www." + the service domain.
std::string www_host();
// "https://" + the www host, without a trailing slash.
std::string service_origin();
// The main window's start address: https://www.<domain>/?app=desktop.
std::string start_address();
// The service domain in reverse label order followed by "desktop".
std::string application_identifier();
// The two remote origins the command grant names: "https://" + host + "/*".
std::string www_pattern();
std::string bare_domain_pattern();

// The loading page served at the local origin.
std::string_view loading_page();

// The resolved command access table of the program's single grant.
shell::result<shell::access_table> build_access_table();

// The whole application configuration record.
shell::result<shell::app_config> build_app_config();

}  // namespace quenfold::config
