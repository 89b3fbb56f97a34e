/*
 * Compiles a URL pattern into eight components, each a list of literal pieces with a wildcard
 * between neighbours, and tests parsed URLs against them. The pattern text passes through
 * tokenize, split and compile, and the first error ends the run as a message quoting the pattern.
 * Literals are rewritten in the form the URL parser would give them, so matching is plain byte
 * comparison with the accessors of url. The protocol has to be compiled first, because the port
 * and pathname rules depend on its literal value.
 */
#include "web/url_pattern.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <optional>

#include "web/host.h"
#include "web/idna.h"
#include "web/percent_encode.h"
#include "web/utf8.h"

namespace quenfold::web {
namespace {

// Doubles as the index into the split and compiled arrays and as the compile order, so kProtocol
// must stay first.
enum part_index : std::size_t {
  kProtocol,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
};

// One character of the pattern string, after undoing a backslash escape.
struct unit {
  // A view into the pattern string, which must outlive the units. It holds at least one byte, so
  // text[0] can be read without a check.
  std::string_view text;  // one UTF-8 character (or one stray byte)
  bool escaped = false;
  // Ignores escaping, so split treats "\?" and "?" alike as the start of the search part.
  bool is(char c) const noexcept { return text.size() == 1 && text[0] == c; }
  // For characters acting as pattern syntax: a bare '*' is a wildcard, while "\*" is a literal
  // star.
  bool bare(char c) const noexcept { return !escaped && is(c); }
};
using units = std::vector<unit>;

// Judges by the lead byte. Stray continuation bytes, and sequences cut short by the end of the
// text, count as one byte, so the result is at least 1 and stays within s. Requires i < s.size().
std::size_t char_length(std::string_view s, std::size_t i) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  if (b >= 0xC0 && b <= 0xDF)
    n = 2;
  if (b >= 0xE0 && b <= 0xEF)
    n = 3;
  if (b >= 0xF0 && b <= 0xF7)
    n = 4;
  return i + n <= s.size() ? n : 1;
}

// Characters that may start a group name after ':' (ASCII approximation of
// ID_Start, with every non-ASCII character counted in).
bool is_name_start(const unit& u) noexcept {
  const auto c = static_cast<unsigned char>(u.text[0]);
  // Digits are left out so that ":8080" reads as a port and not as a group name. The unsigned cast
  // matters for the 0x80 test where char is signed.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}

char lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

using error = tl::unexpected<std::string>;

// The result converts to any tl::expected with a std::string error, so each stage can return it
// directly.
error fail(std::string_view what, std::string_view pattern) {
  std::string message(what);
  message += " in URL pattern \"";
  message += pattern;
  message += '"';
  return error(std::move(message));
}

// Turns "a\*b" into three units: 'a', an escaped '*' and 'b'. The backslash itself is dropped and
// survives only as the flag.
tl::expected<units, std::string> tokenize(std::string_view pattern) {
  units out;
  for (std::size_t i = 0; i < pattern.size();) {
    bool escaped = false;
    if (pattern[i] == '\\') {
      if (i + 1 == pattern.size())
        return fail("a trailing '\\' escapes nothing", pattern);
      escaped = true;
      ++i;
    }
    const std::size_t len = char_length(pattern, i);
    out.push_back(unit{pattern.substr(i, len), escaped});
    i += len;
  }
  // Syntax outside the supported subset, reported before anything else so
  // the message names the real cause.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unit& u = out[i];
    if (u.bare('('))
      return fail("regular expression groups are not supported", pattern);
    if (u.bare('{') || u.bare('}'))
      return fail("'{...}' groups are not supported", pattern);
    if (u.bare(':') && i + 1 < out.size() && is_name_start(out[i + 1])) {
      return fail("named groups are not supported", pattern);
    }
    if (u.bare('+'))
      return fail("modifiers ('+') are not supported; escape a literal '+'", pattern);
    if (u.bare('?') && i > 0 && out[i - 1].bare('*')) {
      return fail("modifiers ('?' after '*') are not supported", pattern);
    }
  }
  return out;
}

// The eight component texts, each absent or a run of units.
struct split_pattern {
  std::array<std::optional<units>, 8> parts;
};

bool is_special_protocol(const units& protocol) {
  // A wildcard protocol matches special schemes, so counts as special.
  std::string text;
  for (const unit& u : protocol) {
    if (u.bare('*'))
      return true;
    // Lower-cased because is_special_scheme is case-sensitive. An escaped '*' lands here as a
    // literal and makes the scheme non-special.
    text += lower(u.text[0]);
  }
  return is_special_scheme(text);
}

// Cuts the units left to right with i as the cursor: scheme, optional authority, path, search,
// hash. Separators are dropped, except that the path keeps its leading '/'. Protocol, hostname and
// port are set on every successful return, which parse relies on.
tl::expected<split_pattern, std::string> split(const units& u, std::string_view pattern) {
  split_pattern out;
  const std::size_t n = u.size();
  auto slice = [&](std::size_t b, std::size_t e) {
    return units(u.begin() + static_cast<std::ptrdiff_t>(b),
                 u.begin() + static_cast<std::ptrdiff_t>(e));
  };
  // ':' acts as a separator when escaped or not followed by a name.
  auto is_colon = [&](std::size_t i) {
    return u[i].is(':') && (u[i].escaped || i + 1 == n || !is_name_start(u[i + 1]));
  };

  std::size_t i = 0;
  while (i < n && !is_colon(i)) {
    // One of these before any colon means there is no scheme, as in "/a" or "h/a:1".
    if (u[i].is('/') || u[i].is('?') || u[i].is('#') || u[i].is('@'))
      break;
    ++i;
  }
  if (i == n || !is_colon(i) || i == 0) {
    return fail("a scheme is required (relative patterns are not supported)", pattern);
  }
  out.parts[kProtocol] = slice(0, i);
  ++i;

  const bool slashes = i + 1 < n && u[i].is('/') && u[i + 1].is('/');
  // A special scheme has an authority even without slashes, so "https\:h/a" yields host "h", not a
  // path.
  if (slashes || is_special_protocol(*out.parts[kProtocol])) {
    if (slashes)
      i += 2;
    std::size_t end = i;
    while (end < n && !u[end].is('/') && !u[end].is('?') && !u[end].is('#'))
      ++end;
    std::size_t host_begin = i;
    for (std::size_t k = i; k < end; ++k) {
      if (u[k].is('@')) {
        std::size_t colon = i;
        while (colon < k && !is_colon(colon))
          ++colon;
        out.parts[kUsername] = slice(i, colon);
        if (colon < k)
          out.parts[kPassword] = slice(colon + 1, k);
        host_begin = k + 1;
        break;
      }
    }
    std::size_t host_end = host_begin;
    // Skips to the ']' first so that colons inside the brackets are not taken for the port
    // separator. compile rejects bare colons, so such a host is written "[\:\:1]".
    if (host_end < end && u[host_end].is('[')) {
      while (host_end < end && !u[host_end].is(']'))
        ++host_end;
      if (host_end == end)
        return fail("an IPv6 host lacks its ']'", pattern);
      ++host_end;
    }
    while (host_end < end && !is_colon(host_end))
      ++host_end;
    out.parts[kHostname] = slice(host_begin, host_end);
    out.parts[kPort] = host_end < end ? slice(host_end + 1, end) : units{};
    i = end;
  } else {
    // Without an authority both must be empty, so a pattern like "mailto:*" cannot match a URL
    // that has a host or port.
    out.parts[kHostname] = units{};
    out.parts[kPort] = units{};
  }

  std::size_t path_end = i;
  while (path_end < n && !u[path_end].is('?') && !u[path_end].is('#'))
    ++path_end;
  if (path_end > i)
    out.parts[kPathname] = slice(i, path_end);
  i = path_end;
  if (i < n && u[i].is('?')) {
    std::size_t search_end = i + 1;
    while (search_end < n && !u[search_end].is('#'))
      ++search_end;
    out.parts[kSearch] = slice(i + 1, search_end);
    i = search_end;
  }
  if (i < n && u[i].is('#'))
    out.parts[kHash] = slice(i + 1, n);
  return out;
}

// Keeps the component text valid as pattern syntax: the literal "a+b" is written "a\+b", so it
// cannot be confused with the '*' that compile inserts for wildcards.
void append_escaped(std::string& out, std::string_view literal) {
  for (char c : literal) {
    switch (c) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
}

bool has_forbidden_host_code_point(std::string_view s) {
  for (char c : s) {
    if (detail::is_forbidden_host_code_point(static_cast<unsigned char>(c)))
      return true;
  }
  return false;
}

// What canonical_piece needs to know about the other components. parse fills in protocol after the
// first compile, so it is still empty while the protocol itself is handled.
struct context {
  std::string_view pattern;
  bool special = false;    // the protocol is or may be special
  bool authority = false;  // the pattern had "//" or a special scheme
  std::string protocol;    // literal protocol, "" when it has wildcards
};

// Canonicalises the literal pieces of one component the way the URL parser
// would write them; returns an error text on input the parser rejects.
tl::expected<std::string, std::string> canonical_piece(std::size_t part, std::string_view raw,
                                                       bool whole, const context& ctx) {
  using detail::encode_set;
  std::string out;
  switch (part) {
    case kProtocol:
      for (char c : raw) {
        const char l = lower(c);
        const bool ok =
            (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '+' || l == '-' || l == '.';
        if (!ok)
          return fail("invalid scheme", ctx.pattern);
        out.push_back(l);
      }
      return out;
    case kUsername:
    case kPassword:
      detail::percent_encode_append(out, raw, encode_set::userinfo);
      return out;
    case kHostname: {
      if (raw.empty())
        return out;
      if (whole) {
        // A whole literal host goes through the host parser, so IPv4, IPv6
        // and international names take their canonical forms.
        if (raw.front() != '[' && has_forbidden_host_code_point(raw)) {
          return fail("invalid host", ctx.pattern);
        }
        std::string probe = ctx.special ? "https://" : "x-pattern://";
        probe += raw;
        probe += '/';
        parse_result r = parse(probe);
        if (!r || r->host().empty())
          return fail("invalid host", ctx.pattern);
        return std::string(r->host());
      }
      if (has_forbidden_host_code_point(raw))
        return fail("invalid host", ctx.pattern);
      if (!ctx.special) {
        detail::percent_encode_append(out, raw, encode_set::c0_control);
        return out;
      }
      if (detail::is_ascii(raw)) {
        for (char c : raw) {
          // The URL parser percent-decodes special hosts, so a '%' does not survive into host()
          // and a piece containing one could not match.
          if (c == '%' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return fail("invalid host", ctx.pattern);
          }
          out.push_back(lower(c));
        }
        return out;
      }
      auto ascii = detail::uts46_to_ascii(raw);
      if (!ascii)
        return fail("invalid host", ctx.pattern);
      return std::move(*ascii);
    }
    case kPort: {
      for (char c : raw) {
        if (c < '0' || c > '9')
          return fail("invalid port", ctx.pattern);
      }
      // A fragment such as "80" in "80*" is not a complete number, so it is kept digit for digit
      // without range or default-port handling.
      if (!whole || raw.empty())
        return std::string(raw);
      unsigned value = 0;
      for (char c : raw) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing inside the loop keeps value at 655359 or below, so long digit strings cannot
        // overflow it.
        if (value > 65535)
          return fail("invalid port", ctx.pattern);
      }
      // url::port() is null for the default port, so 443 under https must become empty to match.
      // Leading zeros go too: "08080" gives "8080". With a wildcard protocol the number is kept.
      if (!ctx.protocol.empty() && default_port(ctx.protocol) == value)
        return out;
      return std::to_string(value);
    }
    case kPathname:
      if (whole && ctx.special && !ctx.protocol.empty() && !raw.empty() && raw.front() == '/') {
        // Resolves dot segments and backslashes as the URL parser does.
        std::string probe = ctx.protocol;
        probe += "://h";
        for (char c : raw) {
          // Encoded as "%3F" and "%23", since a raw one would end the path in the probe and lose
          // the rest.
          if (c == '?' || c == '#') {
            detail::percent_encode_append(probe, std::string_view(&c, 1), encode_set::userinfo);
          } else {
            probe.push_back(c);
          }
        }
        parse_result r = parse(probe);
        if (r)
          return std::string(r->pathname());
      }
      // Reached by paths with wildcards, non-special schemes and failed probes. Dot segments stay
      // as written here, because a piece next to a '*' cannot be resolved alone.
      detail::percent_encode_append(
          out, raw, ctx.authority || ctx.special ? encode_set::path : encode_set::c0_control);
      return out;
    case kSearch:
      detail::percent_encode_append(out, raw,
                                    ctx.special ? encode_set::special_query : encode_set::query);
      return out;
    default:
      detail::percent_encode_append(out, raw, encode_set::fragment);
      return out;
  }
}

tl::expected<url_pattern::component, std::string> compile(std::size_t part, const units& u,
                                                          const context& ctx) {
  // Starts with one empty piece, and each bare '*' opens another, so n wildcards give n+1 pieces:
  // "*" gives two empty ones, "a*b" gives "a" and "b", and empty input gives one empty literal.
  std::vector<std::string> raw(1);
  for (std::size_t i = 0; i < u.size(); ++i) {
    const unit& x = u[i];
    if (x.bare('*')) {
      raw.emplace_back();
      continue;
    }
    if (x.bare(':'))
      return fail("an unescaped ':' is not supported (escape it as '\\:')", ctx.pattern);
    if (x.bare('?'))
      return fail("modifiers ('?') are not supported; escape a literal '?'", ctx.pattern);
    raw.back() += x.text;
  }
  url_pattern::component c;
  // Without a wildcard the sole piece is the complete component, so it can go through the real URL
  // parser.
  const bool whole = raw.size() == 1;
  for (std::size_t k = 0; k < raw.size(); ++k) {
    auto piece = canonical_piece(part, raw[k], whole, ctx);
    if (!piece)
      return tl::unexpected(std::move(piece.error()));
    if (k > 0)
      c.text.push_back('*');
    append_escaped(c.text, *piece);
    c.pieces.push_back(std::move(*piece));
  }
  return c;
}

}  // namespace

bool url_pattern::component::matches(std::string_view value) const noexcept {
  if (pieces.size() == 1)
    return value == pieces[0];
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  // Stops prefix and suffix from sharing characters: "ab*ba" must not match "aba", where 3 < 4. It
  // also keeps the substr offsets below in range.
  if (value.size() < first.size() + last.size())
    return false;
  if (value.substr(0, first.size()) != first)
    return false;
  if (value.substr(value.size() - last.size()) != last)
    return false;
  // The middle pieces, leftmost first, in what lies between.
  std::string_view rest = value.substr(first.size(), value.size() - first.size() - last.size());
  // Taking the leftmost hit leaves the longest remainder for later pieces, so no backtracking is
  // needed.
  for (std::size_t k = 1; k + 1 < pieces.size(); ++k) {
    const std::size_t at = rest.find(pieces[k]);
    if (at == std::string_view::npos)
      return false;
    rest.remove_prefix(at + pieces[k].size());
  }
  return true;
}

tl::expected<url_pattern, std::string> url_pattern::parse(std::string_view pattern) {
  auto tokens = tokenize(pattern);
  if (!tokens)
    return tl::unexpected(std::move(tokens.error()));
  auto cut = split(*tokens, pattern);
  if (!cut)
    return tl::unexpected(std::move(cut.error()));
  auto& parts = cut->parts;

  const unit star{"*", false};
  auto is_empty = [](const std::optional<units>& p) { return !p || p->empty(); };
  if (is_empty(parts[kSearch]))
    parts[kSearch] = units{star};
  if (is_empty(parts[kHash]))
    parts[kHash] = units{star};
  if (is_empty(parts[kPathname]) ||
      (parts[kPathname]->size() == 1 && (*parts[kPathname])[0].is('/'))) {
    parts[kPathname] = units{star};
  }
  if (!parts[kUsername])
    parts[kUsername] = units{star};
  if (!parts[kPassword])
    parts[kPassword] = units{star};

  context ctx;
  ctx.pattern = pattern;
  ctx.special = is_special_protocol(*parts[kProtocol]);
  // split sets both on either branch, so they can be dereferenced untested.
  ctx.authority = !parts[kHostname]->empty() || !parts[kPort]->empty();
  url_pattern result;
  for (std::size_t k = 0; k < 8; ++k) {
    auto c = compile(k, *parts[k], ctx);
    if (!c)
      return tl::unexpected(std::move(c.error()));
    result.m_parts[k] = std::move(*c);
    // The compiled piece is lower-case, as the case-sensitive default_port requires. A protocol
    // with wildcards leaves ctx.protocol empty.
    if (k == kProtocol && result.m_parts[k].pieces.size() == 1)
      ctx.protocol = result.m_parts[k].pieces[0];
  }
  return result;
}

bool url_pattern::matches(const url& u) const noexcept {
  // Room for the longest port, "65535". to_chars writes no terminator, so the length is tracked
  // separately; a null port stays the empty string.
  char port_text[8] = {};
  std::size_t port_len = 0;
  if (auto p = u.port()) {
    auto [end, ec] = std::to_chars(port_text, port_text + sizeof port_text, *p);
    port_len = ec == std::errc() ? static_cast<std::size_t>(end - port_text) : 0;
  }
  // A null query or fragment is compared as "", so it is not told apart from a bare '?' or '#'.
  return m_parts[kProtocol].matches(u.scheme()) && m_parts[kUsername].matches(u.username()) &&
         m_parts[kPassword].matches(u.password()) && m_parts[kHostname].matches(u.host()) &&
         m_parts[kPort].matches(std::string_view(port_text, port_len)) &&
         m_parts[kPathname].matches(u.pathname()) &&
         m_parts[kSearch].matches(u.query().value_or(std::string_view())) &&
         m_parts[kHash].matches(u.fragment().value_or(std::string_view()));
}

bool url_pattern::matches(std::string_view address) const {
  // The qualifier is needed because plain parse would name the static member that parses patterns.
  // An address that fails to parse matches nothing.
  parse_result r = web::parse(address);
  return r && matches(*r);
}

}  // namespace quenfold::web
