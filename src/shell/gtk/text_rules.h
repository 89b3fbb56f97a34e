// Text rules of the GTK backend that need no display: the engine language from
// the user's locale, the time stamp carried in an X11 start-up identifier, the
// request path of a custom-scheme address, and the data folder's location.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quenfold::shell::gtk {

// The first usable entry of a locale list such as GLib's language names
// ("de_AT.UTF-8@euro", "de_AT", "de", "C"), as a language tag ("de-AT").
// The codeset and modifier are dropped; "C" and "POSIX" are not languages.
// nullopt when the list has no usable entry.
std::optional<std::string> language_tag_from_locales(std::span<const std::string_view> locales);

// The X server time in a start-up notification identifier: the digits after
// the last "_TIME" (as in "host-123-0_TIME4567"). nullopt when there is none
// or it does not fit 32 bits.
std::optional<std::uint32_t> timestamp_in_startup_id(std::string_view startup_id);

// The part of an absolute address after its authority: "x://h/p?q#f" gives
// "/p?q#f", "x://h" gives "". An address without "//" after the scheme gives
// everything after the scheme's colon.
std::string_view path_after_authority(std::string_view address);

// The engine data folder: `data_home` (the XDG data home) joined with the
// application identifier.
std::string engine_data_folder(std::string_view data_home, std::string_view identifier);

}  // namespace quenfold::shell::gtk
