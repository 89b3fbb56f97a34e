// Internal: the URL Standard's percent-encode sets, shared by the URL parser,
// the host parser and the URL pattern canonicaliser. Percent-decoding is
// public, in form_urlencoded.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenfold::web::detail {

// One bit per set, so one table over bytes holds them all.
enum class encode_set : std::uint8_t {
  c0_control = 1,
  fragment = 2,
  query = 4,
  special_query = 8,
  path = 16,
  userinfo = 32,
};

// Every byte outside 0x20..0x7E is in all sets (the C0 control set covers the
// non-ASCII bytes), so encoding bytes one by one is UTF-8 percent-encoding.
constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    if (c < 0x20 || c > 0x7E)
      bits = 0xFF;
    const bool fragment = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    const bool special_query = query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                          (c >= '[' && c <= ']') || c == '|';
    const auto bit = [](encode_set s) { return static_cast<std::uint8_t>(s); };
    if (fragment)
      bits |= bit(encode_set::fragment);
    if (query)
      bits |= bit(encode_set::query);
    if (special_query)
      bits |= bit(encode_set::special_query);
    if (path)
      bits |= bit(encode_set::path);
    if (userinfo)
      bits |= bit(encode_set::userinfo);
    t[static_cast<std::size_t>(c)] = bits;
  }
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

constexpr bool in_encode_set(unsigned char c, encode_set set) noexcept {
  return (kEncodeTable[c] & static_cast<std::uint8_t>(set)) != 0;
}

// Appends `c`, as "%XX" (upper-case hex) when it is in `set`. Always inlined:
// the parser calls it for every byte of a path, query or fragment (flattening
// the string's own append into it as well measured slower: more code).
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline void
percent_encode_append(std::string& out, unsigned char c, encode_set set) {
  constexpr char kHexUpper[] = "0123456789ABCDEF";
  if (in_encode_set(c, set)) {
    const char escape[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 0xF]};
    out.append(escape, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Appends `text` with every byte of `set` written as "%XX".
inline void percent_encode_append(std::string& out, std::string_view text, encode_set set) {
  for (char c : text)
    percent_encode_append(out, static_cast<unsigned char>(c), set);
}

}  // namespace quenfold::web::detail
