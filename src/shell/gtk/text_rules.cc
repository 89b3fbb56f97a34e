/*
 * Pure text functions, with no GTK calls and no shared state. Both language functions filter names
 * through locale_language, then differ in form: one returns the first usable name as a tag with
 * hyphens, the other returns all of them with underscores. The remaining functions read a start-up
 * time, cut an address and join a folder path.
 */
#include "shell/gtk/text_rules.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quenfold::shell::gtk {

namespace {

// The language part of a locale name ("de_CH.UTF-8@euro" gives "de_CH"), or
// empty for the C and POSIX locales and for names that cannot be a tag.
std::string_view locale_language(std::string_view name) {
  // Cut before the comparison, so "C.UTF-8" is refused just as "C" is. A name without either mark
  // stays whole.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX")
    return {};
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_' && c != '-')
      return {};
  }
  const char first = name.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
    return {};
  return name;
}

}  // namespace

std::string language_tag_from_locales(std::span<const std::string_view> locales) {
  for (const std::string_view name : locales) {
    const std::string_view language = locale_language(name);
    if (language.empty())
      continue;
    // The language subtag in lower case, a two-letter region in upper case.
    std::string tag;
    std::size_t part = 0;
    std::size_t part_start = 0;
    // Runs one step past the end so that the last part is flushed too: "de_CH" yields "de" at i =
    // 2 and "CH" at i = 5, giving "de-CH".
    for (std::size_t i = 0; i <= language.size(); ++i) {
      if (i < language.size() && language[i] != '_' && language[i] != '-')
        continue;
      std::string sub(language.substr(part_start, i - part_start));
      for (char& c : sub) {
        // Only two-letter parts after the first are raised, so "zh_Hant_TW" becomes "zh-Hant-TW".
        if (part == 0 && c >= 'A' && c <= 'Z')
          c = static_cast<char>(c - 'A' + 'a');
        else if (part > 0 && sub.size() == 2 && c >= 'a' && c <= 'z')
          c = static_cast<char>(c - 'a' + 'A');
      }
      // An empty part, as in "de__CH", adds no hyphen and does not count as a part.
      if (!sub.empty()) {
        if (!tag.empty())
          tag += '-';
        tag += sub;
        ++part;
      }
      part_start = i + 1;
    }
    return tag;
  }
  return "en-US";
}

std::vector<std::string> spelling_languages_from_locales(
    std::span<const std::string_view> locales) {
  std::vector<std::string> languages;
  for (const std::string_view name : locales) {
    std::string language(locale_language(name));
    // Done before the search, so "de-CH" and "de_CH.UTF-8" count as one language.
    std::replace(language.begin(), language.end(), '-', '_');
    if (!language.empty() &&
        std::find(languages.begin(), languages.end(), language) == languages.end())
      languages.push_back(std::move(language));
  }
  return languages;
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
  // Text after the number ("4567x") is refused, as is 4294967296, one past the 32-bit maximum; the
  // 64-bit value lets that be seen before the cast.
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
