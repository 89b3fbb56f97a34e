// What a scheme registration writes, as pure functions both platforms share.
// Windows writes `windows_registry_rows` under HKEY_CURRENT_USER; the Linux
// desktop entry is derived from the same scheme, identifier and path.
//
// Text is UTF-16 here because the Windows rule for the long-path prefix is
// stated in UTF-16 units and its registry takes UTF-16; convert with
// web/unicode.h (invalid input becomes U+FFFD in both directions).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenfold::shell::deep_link {

// One REG_SZ value. `key` is relative to HKEY_CURRENT_USER; an empty
// `value_name` is the key's default value.
struct registry_row {
  std::u16string key;
  std::u16string value_name;
  std::u16string data;
  friend bool operator==(const registry_row&, const registry_row&) = default;
};

// Whether a path of the form "\\?\X:\..." may lose its "\\?\" prefix: the
// whole path (prefix included) is at most 260 units, and every component after
// the drive's root is non-empty valid UTF-16 of at most 255 units, neither "."
// nor "..", free of control characters and of " * / : < > ? |, does not end in
// a space or a dot, and, without its last extension (and the spaces before
// it), is no reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any
// case). False for every path without that prefix before a drive letter.
bool can_drop_long_path_prefix(std::u16string_view path) noexcept;

// The executable path as the registration names it: without the "\\?\"
// prefix when can_drop_long_path_prefix() allows, and with every unpaired
// surrogate replaced by U+FFFD.
std::u16string registration_path(std::u16string_view executable_path);

// The four rows for `scheme`, in the order they are written:
//   Software\Classes\<scheme>                      (default)      "URL:<identifier> protocol"
//   Software\Classes\<scheme>                      "URL Protocol" ""
//   Software\Classes\<scheme>\DefaultIcon          (default)      <path>,0
//   Software\Classes\<scheme>\shell\open\command   (default)      "<path>" "%1"
// `executable_path` is the raw path the OS reported; registration_path() is
// applied to it here.
std::vector<registry_row> windows_registry_rows(std::u16string_view scheme,
                                                std::u16string_view identifier,
                                                std::u16string_view executable_path);

}  // namespace quenfold::shell::deep_link
