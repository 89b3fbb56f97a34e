/*
 * Turns the text of IPv4 and IPv6 hosts into numbers and writes them back in one canonical form,
 * so different spellings of an address serialise alike. For IPv4, the text is split at dots, each
 * part is read as decimal, octal or hex, and the parts are summed into one 32-bit value. The test
 * for a numeric last label shares the splitter and number reader with the IPv4 parser. IPv6 text
 * is read in one pass into eight 16-bit pieces, which are then shifted for "::" and printed.
 */
#include "web/ip_address.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "web/ascii.h"

namespace quenfold::web::detail {
namespace {

constexpr int kEof = -1;

// IPv4 number parser: nullopt on failure; values above 2^32 saturate so the
// caller's range checks still reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is an error, which is how "1..2" fails in parse_ipv4.
  if (s.empty())
    return std::nullopt;
  int radix = 10;
  // A bare "0x" leaves no digits and reads as 0. A lone "0" is too short for either prefix and
  // stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    int digit = -1;
    if (radix == 16 && is_hex(c))
      digit = hex_value(c);
    if (radix == 10 && is_digit(c))
      digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    if (digit < 0)
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Clamping after each digit keeps the next step below 2^38, so the 64-bit value can't wrap
    // however long the text is. 2^33 still exceeds the largest limit parse_ipv4 tests, 2^32.
    if (value > (std::uint64_t{1} << 33))
      value = std::uint64_t{1} << 33;  // saturate
  }
  return value;
}

// Returns at least one part, even for empty text, so callers may use back() unchecked. A trailing
// dot yields a final empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

bool ends_in_a_number(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All-digit labels count even when they are not valid numbers: "09" fails as octal, yet the host
  // must be treated as a bad IPv4 address and not as a domain.
  if (!last.empty()) {
    bool digits = true;
    for (char c : last)
      digits = digits && is_digit(static_cast<unsigned char>(c));
    if (digits)
      return true;
  }
  return parse_ipv4_number(last).has_value();
}

host_result parse_ipv4(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  // From here the count is 1 to 4, which keeps the array index and the shifts below in range.
  if (parts.size() > 4)
    return tl::unexpected(parse_error::invalid_ipv4);
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n)
      return tl::unexpected(parse_error::invalid_ipv4);
    numbers[i] = *n;
  }
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255)
      return tl::unexpected(parse_error::invalid_ipv4);
  }
  // The last part fills all bytes the earlier parts leave: with four parts it must be below 256,
  // with two below 2^24, with one below 2^32.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit)
    return tl::unexpected(parse_error::invalid_ipv4);
  // "127.1" starts as 1 and adds 127 << 24, giving 127.0.0.1.
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i)
    address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0)
      out.push_back('.');
  }
  return out;
}

host_result parse_ipv6(std::string_view s) {
  const auto fail = tl::unexpected(parse_error::invalid_ipv6);
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the piece just after the "::" gap, or -1 while none was seen.
  int compress = -1;
  std::size_t p = 0;
  // Reads past the end yield kEof, so the lookahead below needs no bounds checks.
  auto at = [&](std::size_t i) -> int {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return fail;
    p += 2;
    // The gap takes up one zero piece itself, hence the increment before storing.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // Also guards the writes to address[piece] below.
    if (piece == 8)
      return fail;
    if (at(p) == ':') {
      if (compress != -1)
        return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // The digits just read as hex were the start of a dotted IPv4 tail, so they are read again as
    // decimal. The tail fills two pieces and therefore can't start after piece 6.
    if (at(p) == '.') {
      if (length == 0)
        return fail;
      p -= length;
      if (piece > 6)
        return fail;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail;
          }
        }
        if (!is_digit(at(p)))
          return fail;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A leading zero such as "01" is refused here, unlike in parse_ipv4, where it means
            // octal.
            return fail;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255)
            return fail;
          ++p;
        }
        // Two decimal numbers share a piece: 192.168 becomes 192 * 256 + 168 = 0xC0A8.
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(
            address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece;
      }
      if (numbers_seen != 4)
        return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' may not end the text: "1:" fails, while "1::" goes on to the compression
      // branch.
      if (at(p) == kEof)
        return fail;
    } else if (at(p) != kEof) {
      return fail;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first. For "1::2", compress is 2 and
    // piece 3, so one swap takes the 2 from index 2 to index 7 and leaves zeros between.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }

  // Serialise: compress the first longest run of two or more zero pieces.
  int best = -1;
  // Starting at 1 with a strict comparison skips single zeros and keeps the first of equally long
  // runs.
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0)
      ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  constexpr char kHexLower[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // After an earlier piece one ':' is already written, so only a run at the start needs both.
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    const unsigned v = address[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      // Drops leading zeros but keeps the last digit: 0x0db8 gives "db8" and 0 gives "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHexLower[digit]);
        started = true;
      }
    }
    if (i != 7)
      out.push_back(':');
  }
  out.push_back(']');
  return out;
}

}  // namespace quenfold::web::detail
