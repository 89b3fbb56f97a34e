// Scheme registration on a freedesktop.org desktop: a desktop entry for the
// application identifier under the XDG data home whose Exec line starts this
// executable with the address as its only argument, made the default handler
// of x-scheme-handler/<scheme> through GIO (which writes mimeapps.list).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/facilities/deep_link/scheme_registrar.h"

namespace quenfold::shell::linux_os {

// The Exec value for `executable`: the path as one argument followed by the
// URL field code, escaped as a desktop-entry string value (\ doubled, line
// breaks and tabs as \n, \r, \t). The path is double-quoted (with ", `, $
// and \ escaped) only when it holds a character the Desktop Entry rules
// reserve (space, tab, line break, " ' \ > < ~ | & ; $ * ? # ( ) `), since
// launchers that split the line themselves (xdg-open) keep the quotes; % is
// doubled either way. nullopt for a path with another control character,
// which an entry cannot carry.
std::optional<std::string> exec_value_for(std::string_view executable);

// The whole desktop entry of the registration; its icon and window class
// are the identifier, and launchers are asked for a start-up token.
std::optional<std::string> desktop_entry_for(std::string_view scheme, std::string_view identifier,
                                             std::string_view product_name,
                                             std::string_view executable);

// The entry named the identifier itself, for an identifier that ends in
// ".desktop": launchers that take a name ending so for a file name
// (gtk-launch) find the program by its identifier. No scheme, not shown.
std::optional<std::string> launch_alias_for(std::string_view identifier,
                                            std::string_view product_name,
                                            std::string_view executable);

class xdg_scheme_registrar final : public deep_link::scheme_registrar {
 public:
  tl::expected<void, deep_link::registration_error> register_scheme(
      const deep_link::registration_request& request) override;
};

}  // namespace quenfold::shell::linux_os
