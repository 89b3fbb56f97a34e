// UTS #46 through the system's IDN conversion (IdnToAscii from normaliz).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <climits>
#include <string_view>

#include "web/idna.h"

namespace quenfold::web::detail {
namespace {

// Relaxed order is enough, because the count stands alone and no other data is published through
// it.
std::atomic<std::uint64_t> g_calls{0};

// Strict conversion in two calls, one to size the buffer and one to fill it. Malformed UTF-8 or
// more than INT_MAX bytes gives nullopt. Empty input returns early, since MultiByteToWideChar
// treats a length of zero as an error.
std::optional<std::wstring> to_utf16(std::string_view s) {
  if (s.empty())
    return std::wstring();
  if (s.size() > static_cast<std::size_t>(INT_MAX))
    return std::nullopt;
  const int size = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), size, nullptr, 0);
  if (n <= 0)
    return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), size, out.data(), n) != n) {
    return std::nullopt;
  }
  return out;
}

// The label separators UTS #46 maps to '.'.
bool is_dot(wchar_t c) noexcept {
  return c == L'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

// The narrowing cast loses nothing only for c below 0x80; both callers rule out higher units
// first.
char ascii_lower(wchar_t c) noexcept {
  if (c >= L'A' && c <= L'Z')
    c = static_cast<wchar_t>(c - L'A' + L'a');
  return static_cast<char>(c);
}

// An ASCII label that starts with "xn--", in either case, counts as well, so it goes through
// IdnToAscii instead of being copied in lower case.
bool needs_conversion(std::wstring_view label) noexcept {
  for (wchar_t c : label) {
    if (c >= 0x80)
      return true;
  }
  return label.size() >= 4 && (label[0] == L'x' || label[0] == L'X') &&
         (label[1] == L'n' || label[1] == L'N') && label[2] == L'-' && label[3] == L'-';
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  g_calls.fetch_add(1, std::memory_order_relaxed);
  const std::optional<std::wstring> wide = to_utf16(domain);
  if (!wide)
    return std::nullopt;
  // Converted label by label: the URL Standard turns off the empty-label and
  // length checks, which IdnToAscii would apply to a whole name. ASCII labels
  // other than "xn--" ones need only lower-casing.
  std::string out;
  std::size_t start = 0;
  // One turn per label. Empty labels add nothing but their dots stay, so "a..b." comes out as
  // "a..b.".
  for (;;) {
    std::size_t end = start;
    while (end < wide->size() && !is_dot((*wide)[end]))
      ++end;
    const std::wstring_view label(wide->data() + start, end - start);
    if (!label.empty() && !needs_conversion(label)) {
      for (wchar_t c : label)
        out.push_back(ascii_lower(c));
    } else if (!label.empty()) {
      const int size = static_cast<int>(label.size());
      // The first call only asks for the length. Zero means the label was refused, which fails the
      // whole domain.
      const int n = IdnToAscii(0, label.data(), size, nullptr, 0);
      if (n <= 0)
        return std::nullopt;
      std::wstring converted(static_cast<std::size_t>(n), L'\0');
      const int written = IdnToAscii(0, label.data(), size, converted.data(), n);
      if (written <= 0)
        return std::nullopt;
      converted.resize(static_cast<std::size_t>(written));
      // Copies up to a NUL, if there is one, and refuses a non-ASCII unit, so the result is ASCII
      // whatever the system returned.
      for (wchar_t c : converted) {
        if (c == L'\0')
          break;
        if (c >= 0x80)
          return std::nullopt;
        out.push_back(ascii_lower(c));
      }
    }
    if (end == wide->size())
      break;
    // Whichever of the four separators ended the label, a plain '.' is written.
    out.push_back('.');
    start = end + 1;
  }
  return out;
}

std::uint64_t uts46_calls_for_testing() noexcept {
  return g_calls.load(std::memory_order_relaxed);
}

}  // namespace quenfold::web::detail
