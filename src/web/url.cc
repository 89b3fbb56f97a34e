// The URL Standard's basic URL parser (without state override: this module
// offers no setters beyond set_query), host parser and serialiser.
#include "web/url.h"

#include <array>
#include <cstddef>
#include <new>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "web/idna.h"
#include "web/percent_encode.h"
#include "web/utf8.h"

namespace quenfold::web {

// Builds url objects from a parsed record; a friend of url.
class url_builder;

namespace {

constexpr int kEof = -1;
constexpr std::size_t kMaxLength = std::size_t{1} << 30;

// ---------------------------------------------------------------------------
// Percent-encode sets, one bit each, in a table over bytes. Every byte outside
// 0x20..0x7E is in all of them (the C0 control set covers non-ASCII bytes, so
// encoding bytes one by one is UTF-8 percent-encoding).

enum encode_set_bits : std::uint8_t {
  kC0Set = 1,
  kFragmentSet = 2,
  kQuerySet = 4,
  kSpecialQuerySet = 8,
  kPathSet = 16,
  kUserinfoSet = 32,
};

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
    if (fragment)
      bits |= kFragmentSet;
    if (query)
      bits |= kQuerySet;
    if (special_query)
      bits |= kSpecialQuerySet;
    if (path)
      bits |= kPathSet;
    if (userinfo)
      bits |= kUserinfoSet;
    t[static_cast<std::size_t>(c)] = bits;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

constexpr char kHexUpper[] = "0123456789ABCDEF";

void append_encoded(std::string& out, unsigned char c, encode_set_bits set) {
  if ((kEncodeTable[c] & set) != 0) {
    out.push_back('%');
    out.push_back(kHexUpper[c >> 4]);
    out.push_back(kHexUpper[c & 0xF]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

void append_encoded(std::string& out, std::string_view text, encode_set_bits set) {
  for (char c : text)
    append_encoded(out, static_cast<unsigned char>(c), set);
}

// ---------------------------------------------------------------------------
// Character classes.

bool is_alpha(int c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) noexcept {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(int c) noexcept {
  if (is_digit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return c - 'A' + 10;
}
char to_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i]))
      return false;
  }
  return true;
}

bool is_forbidden_domain_code_point(unsigned char c) noexcept {
  return detail::is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return is_windows_drive_letter(s) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
    return false;
  if (s.size() == 2)
    return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) noexcept {
  return s == "." || iequals(s, "%2e");
}
bool is_double_dot(std::string_view s) noexcept {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// ---------------------------------------------------------------------------
// The URL record while parsing.

struct record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string opaque;             // the path when opaque_path
  std::vector<std::string> path;  // the path otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const noexcept { return is_special_scheme(scheme); }
  bool includes_credentials() const noexcept { return !username.empty() || !password.empty(); }

  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty())
      path.pop_back();
  }
};

record record_from(const url& u) {
  record r;
  r.scheme = u.scheme();
  r.username = u.username();
  r.password = u.password();
  if (u.has_host())
    r.host = std::string(u.host());
  r.port = u.port();
  r.opaque_path = u.has_opaque_path();
  const std::string_view path = u.pathname();
  if (r.opaque_path) {
    r.opaque = path;
  } else if (!path.empty()) {
    // A hierarchical path serialises as "/" + segments joined by "/", and
    // segments never hold a literal '/', so splitting restores the list.
    std::size_t start = 1;
    for (;;) {
      const std::size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) {
        r.path.emplace_back(path.substr(start));
        break;
      }
      r.path.emplace_back(path.substr(start, slash - start));
      start = slash + 1;
    }
  }
  if (auto q = u.query())
    r.query = std::string(*q);
  if (auto f = u.fragment())
    r.fragment = std::string(*f);
  return r;
}

// ---------------------------------------------------------------------------
// Hosts.

using host_result = tl::expected<std::string, parse_error>;

// IPv4 number parser: nullopt on failure; values above 2^32 saturate so the
// caller's range checks still reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty())
    return std::nullopt;
  int radix = 10;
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
    if (value > (std::uint64_t{1} << 33))
      value = std::uint64_t{1} << 33;  // saturate
  }
  return value;
}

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

bool ends_in_a_number(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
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
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit)
    return tl::unexpected(parse_error::invalid_ipv4);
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
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return fail;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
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
            return fail;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255)
            return fail;
          ++p;
        }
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
      if (at(p) == kEof)
        return fail;
    } else if (at(p) != kEof) {
      return fail;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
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
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    const unsigned v = address[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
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

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(static_cast<unsigned char>(s[i + 1])) &&
        is_hex(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(s[i + 2]))));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

host_result domain_to_ascii(std::string_view domain) {
  std::string result;
  if (detail::is_ascii(domain)) {
    // ASCII input needs only lower-casing: with CheckHyphens and
    // VerifyDnsLength off, UTS #46 maps nothing else and leaves "xn--"
    // labels as they are.
    result.reserve(domain.size());
    for (char c : domain)
      result.push_back(to_lower(c));
  } else {
    auto converted = detail::uts46_to_ascii(domain);
    if (!converted)
      return tl::unexpected(parse_error::invalid_domain);
    result = std::move(*converted);
  }
  if (result.empty())
    return tl::unexpected(parse_error::invalid_domain);
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return tl::unexpected(parse_error::forbidden_host_code_point);
    }
  }
  return result;
}

host_result parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']')
      return tl::unexpected(parse_error::invalid_ipv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    for (char c : input) {
      if (detail::is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
        return tl::unexpected(parse_error::forbidden_host_code_point);
      }
    }
    std::string out;
    append_encoded(out, input, kC0Set);
    return out;
  }
  std::string domain;
  detail::append_utf8_decoded(percent_decode(input), domain);
  host_result ascii = domain_to_ascii(domain);
  if (!ascii)
    return ascii;
  if (ends_in_a_number(*ascii))
    return parse_ipv4(*ascii);
  return ascii;
}

// ---------------------------------------------------------------------------
// The state machine.

enum class state : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

tl::expected<record, parse_error> run_parser(std::string_view raw, const url* base_url) {
  // Trim C0 controls and spaces at both ends, drop tabs and newlines, and
  // read the bytes as UTF-8.
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20)
    ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20)
    --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r')
      cleaned.push_back(raw[i]);
  }
  std::string s;
  if (detail::is_ascii(cleaned)) {
    s = std::move(cleaned);
  } else {
    s.reserve(cleaned.size());
    detail::append_utf8_decoded(cleaned, s);
  }

  std::optional<record> base_storage;
  if (base_url != nullptr)
    base_storage = record_from(*base_url);
  const record* base = base_storage ? &*base_storage : nullptr;

  record r;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  state st = state::scheme_start;
  const auto n = static_cast<std::ptrdiff_t>(s.size());
  std::ptrdiff_t p = 0;
  auto char_at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) : kEof;
  };
  auto remaining = [&]() -> std::string_view {
    return p + 1 < n ? std::string_view(s).substr(static_cast<std::size_t>(p + 1))
                     : std::string_view();
  };
  auto from_pointer = [&]() -> std::string_view {
    return p < n ? std::string_view(s).substr(static_cast<std::size_t>(p)) : std::string_view();
  };
  auto fail = [](parse_error e) { return tl::unexpected(e); };

  for (;; ++p) {
    const int c = char_at(p);
    switch (st) {
      case state::scheme_start:
        if (is_alpha(c)) {
          buffer.push_back(to_lower(static_cast<char>(c)));
          st = state::scheme;
        } else {
          st = state::no_scheme;
          --p;
        }
        break;

      case state::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(to_lower(static_cast<char>(c)));
        } else if (c == ':') {
          r.scheme = std::move(buffer);
          buffer.clear();
          if (r.scheme == "file") {
            st = state::file;
          } else if (r.special() && base != nullptr && base->scheme == r.scheme) {
            st = state::special_relative_or_authority;
          } else if (r.special()) {
            st = state::special_authority_slashes;
          } else if (remaining().substr(0, 1) == "/") {
            st = state::path_or_authority;
            ++p;
          } else {
            r.opaque_path = true;
            st = state::opaque_path;
          }
        } else {
          buffer.clear();
          st = state::no_scheme;
          p = -1;
        }
        break;

      case state::no_scheme:
        if (base == nullptr || (base->opaque_path && c != '#')) {
          return fail(parse_error::missing_scheme);
        }
        if (base->opaque_path && c == '#') {
          r.scheme = base->scheme;
          r.opaque_path = true;
          r.opaque = base->opaque;
          r.query = base->query;
          r.fragment.emplace();
          st = state::fragment;
        } else if (base->scheme != "file") {
          st = state::relative;
          --p;
        } else {
          st = state::file;
          --p;
        }
        break;

      case state::special_relative_or_authority:
        if (c == '/' && remaining().substr(0, 1) == "/") {
          st = state::special_authority_ignore_slashes;
          ++p;
        } else {
          st = state::relative;
          --p;
        }
        break;

      case state::path_or_authority:
        if (c == '/') {
          st = state::authority;
        } else {
          st = state::path;
          --p;
        }
        break;

      case state::relative:
        r.scheme = base->scheme;
        if (c == '/' || (r.special() && c == '\\')) {
          st = state::relative_slash;
        } else {
          r.username = base->username;
          r.password = base->password;
          r.host = base->host;
          r.port = base->port;
          r.path = base->path;
          r.query = base->query;
          if (c == '?') {
            r.query.emplace();
            st = state::query;
          } else if (c == '#') {
            r.fragment.emplace();
            st = state::fragment;
          } else if (c != kEof) {
            r.query.reset();
            r.shorten_path();
            st = state::path;
            --p;
          }
        }
        break;

      case state::relative_slash:
        if (r.special() && (c == '/' || c == '\\')) {
          st = state::special_authority_ignore_slashes;
        } else if (c == '/') {
          st = state::authority;
        } else {
          r.username = base->username;
          r.password = base->password;
          r.host = base->host;
          r.port = base->port;
          st = state::path;
          --p;
        }
        break;

      case state::special_authority_slashes:
        if (c == '/' && remaining().substr(0, 1) == "/") {
          st = state::special_authority_ignore_slashes;
          ++p;
        } else {
          st = state::special_authority_ignore_slashes;
          --p;
        }
        break;

      case state::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          st = state::authority;
          --p;
        }
        break;

      case state::authority:
        if (c == '@') {
          if (at_sign_seen)
            buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? r.password : r.username,
                           static_cast<unsigned char>(ch), kUserinfoSet);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty())
            return fail(parse_error::host_missing);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          st = state::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case state::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty())
            return fail(parse_error::host_missing);
          host_result h = parse_host(buffer, !r.special());
          if (!h)
            return fail(h.error());
          r.host = std::move(*h);
          buffer.clear();
          st = state::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
          --p;
          if (r.special() && buffer.empty())
            return fail(parse_error::host_missing);
          host_result h = parse_host(buffer, !r.special());
          if (!h)
            return fail(h.error());
          r.host = std::move(*h);
          buffer.clear();
          st = state::path_start;
        } else {
          if (c == '[')
            inside_brackets = true;
          if (c == ']')
            inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case state::port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              if (value > 65535)
                return fail(parse_error::invalid_port);
            }
            const auto port = static_cast<std::uint16_t>(value);
            if (default_port(r.scheme) == port) {
              r.port.reset();
            } else {
              r.port = port;
            }
            buffer.clear();
          }
          st = state::path_start;
          --p;
        } else {
          return fail(parse_error::invalid_port);
        }
        break;

      case state::file:
        r.scheme = "file";
        r.host.emplace();
        if (c == '/' || c == '\\') {
          st = state::file_slash;
        } else if (base != nullptr && base->scheme == "file") {
          r.host = base->host;
          r.path = base->path;
          r.query = base->query;
          if (c == '?') {
            r.query.emplace();
            st = state::query;
          } else if (c == '#') {
            r.fragment.emplace();
            st = state::fragment;
          } else if (c != kEof) {
            r.query.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              r.shorten_path();
            } else {
              r.path.clear();
            }
            st = state::path;
            --p;
          }
        } else {
          st = state::path;
          --p;
        }
        break;

      case state::file_slash:
        if (c == '/' || c == '\\') {
          st = state::file_host;
        } else {
          if (base != nullptr && base->scheme == "file") {
            r.host = base->host;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              r.path.push_back(base->path[0]);
            }
          }
          st = state::path;
          --p;
        }
        break;

      case state::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // Kept in the buffer: it becomes the first path segment.
            st = state::path;
          } else if (buffer.empty()) {
            r.host.emplace();
            st = state::path_start;
          } else {
            host_result h = parse_host(buffer, false);
            if (!h)
              return fail(h.error());
            if (*h == "localhost")
              h->clear();
            r.host = std::move(*h);
            buffer.clear();
            st = state::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case state::path_start:
        if (r.special()) {
          st = state::path;
          if (c != '/' && c != '\\')
            --p;
        } else if (c == '?') {
          r.query.emplace();
          st = state::query;
        } else if (c == '#') {
          r.fragment.emplace();
          st = state::fragment;
        } else if (c != kEof) {
          st = state::path;
          if (c != '/')
            --p;
        }
        break;

      case state::path: {
        const bool slash = c == '/' || (r.special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            r.shorten_path();
            if (!slash)
              r.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            r.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (r.scheme == "file" && r.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            r.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            r.query.emplace();
            st = state::query;
          } else if (c == '#') {
            r.fragment.emplace();
            st = state::fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), kPathSet);
        }
        break;
      }

      case state::opaque_path:
        if (c == '?') {
          r.query.emplace();
          st = state::query;
        } else if (c == '#') {
          r.fragment.emplace();
          st = state::fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that it
          // survives a serialise-parse round trip (trailing spaces are trimmed).
          const int next = char_at(p + 1);
          if (next == '?' || next == '#') {
            r.opaque += "%20";
          } else {
            r.opaque.push_back(' ');
          }
        } else if (c != kEof) {
          append_encoded(r.opaque, static_cast<unsigned char>(c), kC0Set);
        }
        break;

      case state::query:
        if (c == '#') {
          r.fragment.emplace();
          st = state::fragment;
        } else if (c != kEof) {
          append_encoded(*r.query, static_cast<unsigned char>(c),
                         r.special() ? kSpecialQuerySet : kQuerySet);
        }
        break;

      case state::fragment:
        if (c != kEof)
          append_encoded(*r.fragment, static_cast<unsigned char>(c), kFragmentSet);
        break;
    }
    // The machine stops once a step leaves the pointer on the end of input;
    // a step that stepped back at the end runs again.
    if (p >= n)
      break;
  }
  return r;
}

}  // namespace

namespace detail {

bool is_forbidden_host_code_point(unsigned char c) noexcept {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

void percent_encode_append(std::string& out, std::string_view text, encode_set set) {
  static constexpr encode_set_bits kBits[] = {kC0Set,           kFragmentSet, kQuerySet,
                                              kSpecialQuerySet, kPathSet,     kUserinfoSet};
  append_encoded(out, text, kBits[static_cast<std::size_t>(set)]);
}

}  // namespace detail

class url_builder {
 public:
  static tl::expected<url, parse_error> build(const record& r) {
    url u;
    std::string& h = u.m_href;
    auto mark = [&h]() { return static_cast<std::uint32_t>(h.size()); };
    h += r.scheme;
    u.m_scheme_end = mark();
    h.push_back(':');
    u.m_has_host = r.host.has_value();
    u.m_port = r.port;
    u.m_opaque_path = r.opaque_path;
    if (r.host) {
      h += "//";
      u.m_username_begin = mark();
      h += r.username;
      u.m_username_end = mark();
      u.m_password_begin = u.m_password_end = mark();
      if (!r.password.empty()) {
        h.push_back(':');
        u.m_password_begin = mark();
        h += r.password;
        u.m_password_end = mark();
      }
      if (r.includes_credentials())
        h.push_back('@');
      u.m_host_begin = mark();
      h += *r.host;
      u.m_host_end = mark();
      if (r.port) {
        h.push_back(':');
        h += std::to_string(*r.port);
      }
    } else {
      u.m_username_begin = u.m_username_end = u.m_password_begin = u.m_password_end =
          u.m_host_begin = u.m_host_end = mark();
      // "/." keeps a path such as "//x" from reading back as an authority.
      if (!r.opaque_path && r.path.size() > 1 && r.path[0].empty())
        h += "/.";
    }
    u.m_path_begin = mark();
    if (r.opaque_path) {
      h += r.opaque;
    } else {
      for (const std::string& segment : r.path) {
        h.push_back('/');
        h += segment;
      }
    }
    u.m_path_end = mark();
    if (r.query) {
      h.push_back('?');
      u.m_query_begin = mark();
      h += *r.query;
    }
    if (r.fragment) {
      h.push_back('#');
      u.m_fragment_begin = mark();
      h += *r.fragment;
    }
    if (h.size() > kMaxLength)
      return tl::unexpected(parse_error::too_long);
    return u;
  }

  static void set_query(url& u, std::optional<std::string_view> query) {
    const std::string_view h = u.m_href;
    const std::size_t path_end = u.m_path_end;
    std::string fragment_part;
    if (u.m_fragment_begin != url::kNone)
      fragment_part = h.substr(u.m_fragment_begin - 1);
    std::string out(h.substr(0, path_end));
    std::uint32_t query_begin = url::kNone;
    if (query) {
      out.push_back('?');
      query_begin = static_cast<std::uint32_t>(out.size());
      const encode_set_bits set = is_special_scheme(u.scheme()) ? kSpecialQuerySet : kQuerySet;
      append_encoded(out, *query, set);
    }
    std::uint32_t fragment_begin = url::kNone;
    if (!fragment_part.empty())
      fragment_begin = static_cast<std::uint32_t>(out.size() + 1);
    out += fragment_part;
    u.m_href = std::move(out);
    u.m_query_begin = query_begin;
    u.m_fragment_begin = fragment_begin;
  }
};

std::string_view describe(parse_error error) noexcept {
  switch (error) {
    case parse_error::missing_scheme:
      return "relative URL without a base";
    case parse_error::host_missing:
      return "missing host";
    case parse_error::invalid_port:
      return "invalid port number";
    case parse_error::forbidden_host_code_point:
      return "forbidden character in host";
    case parse_error::invalid_domain:
      return "invalid domain name";
    case parse_error::invalid_ipv4:
      return "invalid IPv4 address";
    case parse_error::invalid_ipv6:
      return "invalid IPv6 address";
    case parse_error::too_long:
      return "URL too long";
    case parse_error::out_of_memory:
      return "out of memory";
  }
  return "invalid URL";
}

bool is_special_scheme(std::string_view scheme) noexcept {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

std::uint16_t url::port_or_default() const noexcept {
  if (m_port)
    return *m_port;
  return default_port(scheme()).value_or(0);
}

std::optional<std::string_view> url::query() const noexcept {
  if (m_query_begin == kNone)
    return std::nullopt;
  const std::uint32_t end =
      m_fragment_begin == kNone ? static_cast<std::uint32_t>(m_href.size()) : m_fragment_begin - 1;
  return part(m_query_begin, end);
}

std::optional<std::string_view> url::fragment() const noexcept {
  if (m_fragment_begin == kNone)
    return std::nullopt;
  return part(m_fragment_begin, static_cast<std::uint32_t>(m_href.size()));
}

std::string url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    parse_result inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
      return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out(s);
    out += "://";
    out += host();
    if (m_port) {
      out.push_back(':');
      out += std::to_string(*m_port);
    }
    return out;
  }
  return "null";
}

void url::set_query(std::optional<std::string_view> already_encoded) {
  url_builder::set_query(*this, already_encoded);
}

parse_result parse(std::string_view input, const url* base) noexcept {
  if (input.size() > kMaxLength)
    return parse_error::too_long;
  try {
    auto r = run_parser(input, base);
    if (!r)
      return r.error();
    auto u = url_builder::build(*r);
    if (!u)
      return u.error();
    return std::move(*u);
  } catch (const std::bad_alloc&) {
    return parse_error::out_of_memory;
  } catch (...) {
    return parse_error::out_of_memory;
  }
}

}  // namespace quenfold::web
