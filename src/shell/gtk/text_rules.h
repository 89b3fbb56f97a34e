// Text rules of the GTK backend that need no display: the page's language and
// the spell-checker's languages from the user's locale, the time stamp carried
// in an X11 start-up identifier, the request path of a custom-scheme address,
// and the data folder's location.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold::shell::gtk {

// The page's language from a locale list such as GLib's language names
// ("de_CH.UTF-8@euro", "de_CH", "de", "C"): the first usable entry as a
// language tag ("de-CH"), the codeset and modifier dropped, the language in
// lower and the region in upper case. "C", "POSIX" and names that cannot be a
// tag are no languages; without any, "en-US".
std::string language_tag_from_locales(std::span<const std::string_view> locales);

// The spell-checker's languages from the same list, in its order and once
// each, in the dictionaries' own form ("de_CH", "de").
std::vector<std::string> spelling_languages_from_locales(std::span<const std::string_view> locales);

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
