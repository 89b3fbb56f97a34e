#include "shell/facilities/deep_link/registration.h"

#include <array>
#include <cstdint>

namespace quenfold::shell::deep_link {
namespace {

constexpr std::size_t kMaxPath = 260;
constexpr std::size_t kMaxComponent = 255;
constexpr char16_t kReplacement = 0xFFFD;
constexpr std::u16string_view kPrefix = u"\\\\?\\";

bool is_high_surrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}
bool is_ascii_letter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
char16_t to_upper_ascii(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool equals_ignoring_ascii_case(std::u16string_view a, std::u16string_view upper) {
  if (a.size() != upper.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_upper_ascii(a[i]) != upper[i])
      return false;
  }
  return true;
}

bool is_reserved_device_name(std::u16string_view component) {
  // Without the last extension, and without the spaces before the dot, which
  // Windows ignores when it maps "CON .txt" to the console device.
  std::u16string_view stem = component.substr(0, component.rfind(u'.'));
  while (!stem.empty() && stem.back() == u' ')
    stem.remove_suffix(1);
  static constexpr std::array<std::u16string_view, 4> kPlain = {u"CON", u"PRN", u"AUX", u"NUL"};
  for (const auto name : kPlain) {
    if (equals_ignoring_ascii_case(stem, name))
      return true;
  }
  if (stem.size() == 4 && stem[3] >= u'1' && stem[3] <= u'9') {
    const std::u16string_view head = stem.substr(0, 3);
    return equals_ignoring_ascii_case(head, u"COM") || equals_ignoring_ascii_case(head, u"LPT");
  }
  return false;
}

bool is_plain_component(std::u16string_view c) {
  if (c.empty() || c.size() > kMaxComponent || c == u"." || c == u"..")
    return false;
  if (c.back() == u' ' || c.back() == u'.')
    return false;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const char16_t u = c[i];
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
      return false;
    switch (u) {
      case u'"':
      case u'*':
      case u'/':
      case u':':
      case u'<':
      case u'>':
      case u'?':
      case u'|':
        return false;
      default:
        break;
    }
    if (is_high_surrogate(u)) {
      if (i + 1 >= c.size() || !is_low_surrogate(c[i + 1]))
        return false;
      ++i;
    } else if (is_low_surrogate(u)) {
      return false;
    }
  }
  return !is_reserved_device_name(c);
}

std::u16string replace_unpaired_surrogates(std::u16string_view text) {
  std::u16string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (is_high_surrogate(out[i]) && i + 1 < out.size() && is_low_surrogate(out[i + 1])) {
      ++i;
    } else if (is_high_surrogate(out[i]) || is_low_surrogate(out[i])) {
      out[i] = kReplacement;
    }
  }
  return out;
}

}  // namespace

bool can_drop_long_path_prefix(std::u16string_view path) noexcept {
  if (path.size() > kMaxPath || !path.starts_with(kPrefix))
    return false;
  const std::u16string_view rest = path.substr(kPrefix.size());
  if (rest.size() < 3 || !is_ascii_letter(rest[0]) || rest[1] != u':' || rest[2] != u'\\')
    return false;
  std::u16string_view components = rest.substr(3);
  if (components.empty())
    return false;  // the bare root: nothing to start
  while (true) {
    const std::size_t sep = components.find(u'\\');
    if (!is_plain_component(components.substr(0, sep)))
      return false;
    if (sep == std::u16string_view::npos)
      return true;
    components = components.substr(sep + 1);
  }
}

std::u16string registration_path(std::u16string_view executable_path) {
  if (can_drop_long_path_prefix(executable_path))
    executable_path.remove_prefix(kPrefix.size());
  return replace_unpaired_surrogates(executable_path);
}

std::vector<registry_row> windows_registry_rows(std::u16string_view scheme,
                                                std::u16string_view identifier,
                                                std::u16string_view executable_path) {
  const std::u16string key = u"Software\\Classes\\" + std::u16string(scheme);
  const std::u16string path = registration_path(executable_path);
  std::vector<registry_row> rows;
  rows.push_back({key, u"", u"URL:" + std::u16string(identifier) + u" protocol"});
  rows.push_back({key, u"URL Protocol", u""});
  rows.push_back({key + u"\\DefaultIcon", u"", path + u",0"});
  rows.push_back({key + u"\\shell\\open\\command", u"", u"\"" + path + u"\" \"%1\""});
  return rows;
}

}  // namespace quenfold::shell::deep_link
