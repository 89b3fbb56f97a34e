// The URL Standard's basic URL parser (without state override: this module
// offers no setters beyond set_query) and serialiser. Hosts are parsed in
// host.cc, IP addresses in ip_address.cc; the percent-encode sets are in
// percent_encode.h.
#include "web/url.h"

#include <array>
#include <cstddef>
#include <new>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "web/ascii.h"
#include "web/host.h"
#include "web/percent_encode.h"
#include "web/utf8.h"

namespace quenfold::web {

// Builds url objects from a parsed record; a friend of url.
class url_builder;

namespace {

using detail::encode_set;
using detail::host_result;
using detail::is_alpha;
using detail::is_digit;
using detail::parse_host;
using detail::percent_encode_append;
using detail::to_lower;

// Lies outside 0..255, so it can't be mistaken for an input byte.
constexpr int kEof = -1;
// Applies to the raw input and again to the serialised URL, whose component offsets are kept in 32
// bits.
constexpr std::size_t kMaxLength = std::size_t{1} << 30;

// ---------------------------------------------------------------------------
// Windows drive letters and dot segments of paths.

bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// The two characters count only when the text ends there or a delimiter follows: "C|/x" matches,
// "C|x" does not.
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
    return false;
  if (s.size() == 2)
    return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Escaped dots count as dots, so a path can't keep a "%2e" segment that "." would have removed.
bool is_single_dot(std::string_view s) noexcept {
  return s == "." || detail::iequals(s, "%2e");
}
bool is_double_dot(std::string_view s) noexcept {
  return s == ".." || detail::iequals(s, ".%2e") || detail::iequals(s, "%2e.") ||
         detail::iequals(s, "%2e%2e");
}

// ---------------------------------------------------------------------------
// The URL record while parsing.

struct record {
  // Stored without the ':' and, when it comes from the parser, in lower case, which the plain
  // comparisons with "file" depend on.
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  // The parser leaves this unset when the input names the scheme's default port.
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string opaque;             // the path when opaque_path
  std::vector<std::string> path;  // the path otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Parts a relative reference takes from its base, as one bit each.
  enum base_parts : unsigned {
    kCredentials = 1,
    kHost = 2,
    kPort = 4,
    kAuthority = kCredentials | kHost | kPort,
    kPath = 8,  // the opaque path or the path list, whichever the base has
    kQuery = 16,
  };
  // Replaces the chosen parts outright. There is no bit for the fragment, because a reference
  // doesn't inherit the one of its base.
  void copy_from(const record& base, unsigned parts) {
    if (parts & kCredentials) {
      username = base.username;
      password = base.password;
    }
    if (parts & kHost)
      host = base.host;
    if (parts & kPort)
      port = base.port;
    if (parts & kPath) {
      opaque_path = base.opaque_path;
      if (opaque_path) {
        opaque = base.opaque;
      } else {
        path = base.path;
      }
    }
    if (parts & kQuery)
      query = base.query;
  }

  bool special() const noexcept { return is_special_scheme(scheme); }
  bool includes_credentials() const noexcept { return !username.empty() || !password.empty(); }

  // Goes up one level, but doesn't remove the drive of a file URL: ".." under "/C:" stays at
  // "/C:". On an empty path it does nothing.
  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty())
      path.pop_back();
  }
};

// Undoes url_builder::build, so that a base URL can be taken apart by the same fields the parser
// fills.
record record_from(const url& u) {
  record r;
  r.scheme = u.scheme();
  r.username = u.username();
  r.password = u.password();
  // An empty host is kept as present and not dropped, since the two serialise differently.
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
    // Empty segments survive: "/a//b" gives "a", "" and "b", and "/" gives one empty segment.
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

// Trims C0 controls and spaces at both ends, drops tabs and newlines, and
// reads the bytes as UTF-8.
std::string clean_input(std::string_view raw) {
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
  return s;
}

// Runs the machine over the cleaned text, one byte a turn. The loop itself advances p, so a state
// that does --p hands the same byte to the next state. The states share one buffer, and each
// leaves it empty for its successor except file_host, which may pass on a drive letter.
tl::expected<record, parse_error> run_parser(std::string_view raw, const url* base_url) {
  const std::string s = clean_input(raw);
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
  // Signed, because p may step back to -1 before the loop advances it.
  const auto n = static_cast<std::ptrdiff_t>(s.size());
  std::ptrdiff_t p = 0;
  auto char_at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) : kEof;
  };
  // The text after the current byte, while from_pointer() includes that byte.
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
          // The byte belongs to the relative reference and must be read again.
          --p;
        }
        break;

      case state::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(to_lower(static_cast<char>(c)));
        } else if (c == ':') {
          r.scheme = std::move(buffer);
          // A moved-from string has an unspecified value, so it is cleared before it is used
          // again.
          buffer.clear();
          // "file" is tested first because it is a special scheme too and would otherwise match
          // the branches below.
          if (r.scheme == "file") {
            st = state::file;
          } else if (r.special() && base != nullptr && base->scheme == r.scheme) {
            // With a base of the same scheme, "http:x" is relative to that base. Without one, the
            // next branch makes "x" the host.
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
          // No ':' ended the word, so it wasn't a scheme. The loop's increment brings p back to 0
          // and the whole text is read again as a relative reference.
          p = -1;
        }
        break;

      case state::no_scheme:
        // A base with an opaque path, such as "mailto:x", has no hierarchy to resolve against, so
        // only a bare fragment is accepted with it.
        if (base == nullptr || (base->opaque_path && c != '#')) {
          return fail(parse_error::missing_scheme);
        }
        if (base->opaque_path && c == '#') {
          r.scheme = base->scheme;
          r.copy_from(*base, record::kPath | record::kQuery);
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
        // base can't be null here: each way into this state was chosen after a check for one.
        r.scheme = base->scheme;
        if (c == '/' || (r.special() && c == '\\')) {
          st = state::relative_slash;
        } else {
          // Takes everything from the base first and drops parts once the input overrides them.
          // Empty input therefore yields the base without its fragment.
          r.copy_from(*base, record::kAuthority | record::kPath | record::kQuery);
          if (c == '?') {
            r.query.emplace();
            st = state::query;
          } else if (c == '#') {
            r.fragment.emplace();
            st = state::fragment;
          } else if (c != kEof) {
            r.query.reset();
            // Drops the last segment of the base, so "c" against "/a/b" gives "/a/c".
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
          // One slash keeps the authority but not the path or query of the base.
          r.copy_from(*base, record::kAuthority);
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
        // Any number of slashes and backslashes is skipped before the authority of a special URL.
        if (c != '/' && c != '\\') {
          st = state::authority;
          --p;
        }
        break;

      case state::authority:
        if (c == '@') {
          // An earlier '@' turned out to be part of the credentials. "a@b@h" first stores "a",
          // then adds "%40b", giving the user name "a%40b" and the host "h".
          if (at_sign_seen)
            buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first ':' separates name and password; later ones are encoded into the
            // password. The flag outlives the buffer, so text after a second '@' continues the
            // right field.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_append(password_token_seen ? r.password : r.username,
                                  static_cast<unsigned char>(ch), encode_set::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty())
            return fail(parse_error::host_missing);
          // Goes back to the first byte after the last '@', or to the start of the authority, to
          // read it again as host and port. With "h:80" buffered, p moves back 5 and the loop's
          // increment lands on 'h'. This needs the buffer to hold the raw bytes unchanged.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          st = state::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case state::host:
        // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" only the last one
        // starts the port.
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
          // The delimiter is left for path_start, which decides between path, query and fragment.
          --p;
          // Only special schemes need a host here; for the others the empty text goes on to
          // parse_host.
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
              // Testing after each digit also keeps value from overflowing on a long run of
              // digits.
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
        // A file URL always has a host, even if empty, so it is written with "//".
        r.host.emplace();
        if (c == '/' || c == '\\') {
          st = state::file_slash;
        } else if (base != nullptr && base->scheme == "file") {
          r.copy_from(*base, record::kHost | record::kPath | record::kQuery);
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
            r.copy_from(*base, record::kHost);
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
          // A leading slash is consumed here; otherwise it would end an empty first segment and
          // give "//x" for "/x".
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
          // The buffer is already encoded at this point, but '%' is in no encode set, so "%2e"
          // arrives intact and is recognised.
          if (is_double_dot(buffer)) {
            r.shorten_path();
            // Without a slash after it, a dot segment still names a directory. The empty segment
            // keeps the final slash: "/a/b/.." gives "/a/".
            if (!slash)
              r.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            r.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (r.scheme == "file" && r.path.empty() && is_windows_drive_letter(buffer)) {
              // Only the first segment of a file path is a drive, so "C|" is rewritten to "C:"
              // there and kept elsewhere.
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
          percent_encode_append(buffer, static_cast<unsigned char>(c), encode_set::path);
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
          // Quotes, angle brackets and the like stay as they are in an opaque path; only controls
          // and non-ASCII bytes are encoded.
          percent_encode_append(r.opaque, static_cast<unsigned char>(c), encode_set::c0_control);
        }
        break;

      case state::query:
        if (c == '#') {
          r.fragment.emplace();
          st = state::fragment;
        } else if (c != kEof) {
          // Special schemes also encode the apostrophe. A further '?' is ordinary query text.
          percent_encode_append(*r.query, static_cast<unsigned char>(c),
                                r.special() ? encode_set::special_query : encode_set::query);
        }
        break;

      case state::fragment:
        // A '#' within the fragment is kept as it stands, since nothing can follow the fragment.
        if (c != kEof)
          percent_encode_append(*r.fragment, static_cast<unsigned char>(c), encode_set::fragment);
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

class url_builder {
 public:
  // Writes the record into one string and notes where each component starts and ends, so the url
  // needs no separate copies of them. The order of the appends must match the order in which
  // offsets are taken.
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
      // Without a password both ends sit right after the user name, which makes it an empty range.
      u.m_password_begin = u.m_password_end = mark();
      if (!r.password.empty()) {
        h.push_back(':');
        u.m_password_begin = mark();
        h += r.password;
        u.m_password_end = mark();
      }
      // Needed for a password alone too, which is written as ":pw@".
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
    // Taken after any "/.", so the path range doesn't include that prefix.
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
      // Begins after the '?', so "/x?" has an empty query while "/x" keeps the offset that means
      // none.
      u.m_query_begin = mark();
      h += *r.query;
    }
    if (r.fragment) {
      h.push_back('#');
      u.m_fragment_begin = mark();
      h += *r.fragment;
    }
    // Checked again because encoding can triple a byte, as a space turns into "%20".
    if (h.size() > kMaxLength)
      return tl::unexpected(parse_error::too_long);
    return u;
  }

  // Rebuilds the text from the end of the path on. Offsets up to m_path_end stay valid because
  // nothing before it changes; only the query and fragment offsets are set anew.
  static void set_query(url& u, std::optional<std::string_view> query) {
    const std::string_view h = u.m_href;
    const std::size_t path_end = u.m_path_end;
    // h views m_href, so the fragment is copied and the new text finished before m_href is
    // replaced.
    std::string fragment_part;
    // One back to include the '#', so an empty fragment that is present still gives a non-empty
    // part and survives.
    if (u.m_fragment_begin != url::kNone)
      fragment_part = h.substr(u.m_fragment_begin - 1);
    std::string out(h.substr(0, path_end));
    std::uint32_t query_begin = url::kNone;
    if (query) {
      out.push_back('?');
      query_begin = static_cast<std::uint32_t>(out.size());
      const encode_set set =
          is_special_scheme(u.scheme()) ? encode_set::special_query : encode_set::query;
      // Escapes already in the text stay single, since '%' isn't in these sets.
      percent_encode_append(out, *query, set);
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

// Compares exactly, so callers must pass the scheme in lower case.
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

// Returns 0 when the URL names no port and its scheme has no default, as with "file".
std::uint16_t url::port_or_default() const noexcept {
  if (m_port)
    return *m_port;
  return default_port(scheme()).value_or(0);
}

std::optional<std::string_view> url::query() const noexcept {
  if (m_query_begin == kNone)
    return std::nullopt;
  // Stops before the '#', which lies one byte ahead of the fragment.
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
    // A blob URL carries another URL as its path and takes its origin from there, but only when
    // that one is http or https. The recursion thus ends after one level.
    parse_result inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
      return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out(s);
    out += "://";
    out += host();
    // The parser dropped a default port, so equal origins compare equal as text.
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

// Cleans and parses into a record, then serialises that into the url. Errors come back as values.
parse_result parse(std::string_view input, const url* base) noexcept {
  if (input.size() > kMaxLength)
    return tl::unexpected(parse_error::too_long);
  try {
    auto r = run_parser(input, base);
    if (!r)
      return tl::unexpected(r.error());
    auto u = url_builder::build(*r);
    if (!u)
      return tl::unexpected(u.error());
    return std::move(*u);
  } catch (const std::bad_alloc&) {
    return tl::unexpected(parse_error::out_of_memory);
  } catch (...) {
    // An exception leaving a noexcept function would end the process, so whatever else is thrown
    // is reported as out of memory too.
    return tl::unexpected(parse_error::out_of_memory);
  }
}

}  // namespace quenfold::web
