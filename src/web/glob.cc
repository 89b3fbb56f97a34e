#include "web/glob.h"

#include <cstddef>

namespace quenfold::web {
namespace {

// Length of the UTF-8 sequence at s[i]: 1 for ASCII and for any byte that
// does not start a well-formed sequence.
std::size_t char_length(std::string_view s, std::size_t i) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
  }
  if (i + n > s.size())
    return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
      return 1;
  }
  return n;
}

// The code point of the character at s[i] (an invalid byte maps to itself
// plus 0x110000, so it equals only the same byte).
char32_t code_point(std::string_view s, std::size_t i, std::size_t len) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  if (len == 1)
    return b < 0x80 ? b : 0x110000 + b;
  char32_t cp = b & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

enum class class_result { no_class, match, no_match };

// Reads a class starting at pattern[open] == '[' and tests `c` against it.
// On a well-formed class sets `next` to the index after its ']'.
class_result match_class(std::string_view pattern, std::size_t open, char32_t c,
                         std::size_t& next) noexcept {
  std::size_t i = open + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  const std::size_t body = i;
  // A ']' first in the body is literal, so the search for the end starts after it.
  std::size_t close =
      pattern.find(']', body < pattern.size() && pattern[body] == ']' ? body + 1 : body);
  if (close == std::string_view::npos)
    return class_result::no_class;
  bool found = false;
  while (i < close) {
    const std::size_t len = char_length(pattern, i);
    const char32_t lo = code_point(pattern, i, len);
    i += len;
    if (i + 1 < close && pattern[i] == '-') {
      const std::size_t hi_len = char_length(pattern, i + 1);
      const char32_t hi = code_point(pattern, i + 1, hi_len);
      i += 1 + hi_len;
      if (lo <= c && c <= hi)
        found = true;
    } else if (lo == c) {
      found = true;
    }
  }
  next = close + 1;
  return found != negated ? class_result::match : class_result::no_match;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star_p = kNone;  // pattern index after the last '*'
  std::size_t star_t = 0;      // text index that '*' is currently taken to end at
  while (t < text.size()) {
    if (p < pattern.size()) {
      const std::size_t tlen = char_length(text, t);
      const char pc = pattern[p];
      if (pc == '*') {
        while (p < pattern.size() && pattern[p] == '*')
          ++p;
        star_p = p;
        star_t = t;
        continue;
      }
      if (pc == '?') {
        ++p;
        t += tlen;
        continue;
      }
      bool literal = true;
      if (pc == '[') {
        std::size_t next = 0;
        const class_result r = match_class(pattern, p, code_point(text, t, tlen), next);
        if (r == class_result::match) {
          p = next;
          t += tlen;
          continue;
        }
        literal = r == class_result::no_class;
      }
      if (literal) {
        const std::size_t plen = char_length(pattern, p);
        if (plen == tlen && pattern.substr(p, plen) == text.substr(t, tlen)) {
          p += plen;
          t += tlen;
          continue;
        }
      }
    }
    if (star_p == kNone)
      return false;
    // Let the last '*' swallow one more character and retry from there.
    star_t += char_length(text, star_t);
    t = star_t;
    p = star_p;
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace quenfold::web
