// WHATWG URL parsing and serialisation.
//
// `parse()` runs the URL Standard's basic URL parser over UTF-8 text (invalid
// UTF-8 is read as U+FFFD, as a browser would after decoding) and yields a
// `url` record or the reason it failed. Nothing here throws, and parsing never
// reads past the given input. Hosts with non-ASCII labels, or labels starting
// with "xn--", go through UTS #46 (ICU on Linux, the system IDN conversion on
// Windows); plain ASCII hosts are only lower-cased and never reach either.
//
//   auto r = quenfold::web::parse("HTTPS://Example.com:443/a/../b?x#y");
//   if (r) { r->href();  // "https://example.com/b?x#y"
//            r->port();  // nullopt: 443 is the default port of https
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quenfold::web {

// Why parsing failed.
enum class parse_error : std::uint8_t {
  missing_scheme,  // relative input without a usable base URL
  host_missing,    // a special scheme (or "user@") with an empty host
  invalid_port,    // non-digit in the port, or a port above 65535
  forbidden_host_code_point,
  invalid_domain,  // domain-to-ASCII (UTS #46) rejected the host
  invalid_ipv4,    // the host ends in a number but is not an IPv4 address
  invalid_ipv6,    // malformed "[...]" host
  too_long,        // the input or the serialised URL exceeds 1 GiB
  out_of_memory,   // an allocation failed while parsing
};

// A short English text, e.g. "invalid port number". Never empty.
std::string_view describe(parse_error error) noexcept;

// A parsed URL record. A value type: one string plus offsets into it, so copy
// and move are cheap. Every accessor returns a view into href(), valid while
// the url lives and is not modified.
class url {
 public:
  // The serialised URL, e.g. "https://example.com/b?x#y".
  const std::string& href() const noexcept { return m_href; }
  // Lower-case scheme without ':', e.g. "https".
  std::string_view scheme() const noexcept { return part(0, m_scheme_end); }
  // Percent-encoded user name and password ("" when absent).
  std::string_view username() const noexcept { return part(m_username_begin, m_username_end); }
  std::string_view password() const noexcept { return part(m_password_begin, m_password_end); }
  // Whether the host is non-null. "file:///x" has an empty, non-null host;
  // "mailto:x" has none.
  bool has_host() const noexcept { return m_has_host; }
  // Serialised host ("" when null): a lower-case ASCII domain, a dotted IPv4
  // address, an IPv6 address in brackets, or a percent-encoded opaque host.
  std::string_view host() const noexcept { return part(m_host_begin, m_host_end); }
  // The port, null when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const noexcept { return m_port; }
  // The port, else the scheme's default port, else 0.
  std::uint16_t port_or_default() const noexcept;
  // Serialised path: "/a/b" for a hierarchical path, the text itself for an
  // opaque path ("mailto:x" gives "x").
  std::string_view pathname() const noexcept { return part(m_path_begin, m_path_end); }
  // Query without '?'; nullopt when the URL has no '?'. "" is an empty query.
  std::optional<std::string_view> query() const noexcept;
  // Fragment without '#'; nullopt when the URL has no '#'.
  std::optional<std::string_view> fragment() const noexcept;
  // True for URLs such as "mailto:x" or "data:,x", whose path is one opaque string.
  bool has_opaque_path() const noexcept { return m_opaque_path; }
  // Serialised origin, e.g. "https://example.com:8443"; "null" for an opaque
  // origin (file URLs, non-special schemes other than blob: with an http(s) URL).
  std::string origin() const;
  // Replaces the query (nullopt removes it, "" leaves a bare '?'). The text is
  // taken as already percent-encoded: '%' is kept, and only characters the URL
  // parser would itself encode in a query (space, '"', '#', '<', '>', control
  // and non-ASCII bytes, and '\'' for special schemes) are encoded, so the
  // result is always a URL that parses back to itself.
  void set_query(std::optional<std::string_view> already_encoded);

  friend bool operator==(const url& a, const url& b) noexcept { return a.m_href == b.m_href; }

 private:
  friend class url_builder;
  std::string_view part(std::uint32_t begin, std::uint32_t end) const noexcept {
    return std::string_view(m_href).substr(begin, end - begin);
  }

  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::string m_href;
  std::uint32_t m_scheme_end = 0;
  std::uint32_t m_username_begin = 0, m_username_end = 0;
  std::uint32_t m_password_begin = 0, m_password_end = 0;
  std::uint32_t m_host_begin = 0, m_host_end = 0;
  std::uint32_t m_path_begin = 0, m_path_end = 0;
  std::uint32_t m_query_begin = kNone;     // index after '?'
  std::uint32_t m_fragment_begin = kNone;  // index after '#'
  std::optional<std::uint16_t> m_port;
  bool m_has_host = false;
  bool m_opaque_path = false;
};

// Either a url or the parse_error that stopped it, as host_result is.
using parse_result = tl::expected<url, parse_error>;

// Parses `input` (UTF-8; leading/trailing C0 controls and spaces are trimmed,
// tabs and newlines removed) against an optional base URL. Never throws: an
// allocation failure is reported as parse_error::out_of_memory.
parse_result parse(std::string_view input, const url* base = nullptr) noexcept;

// Default port of a special scheme: ftp 21, http 80, https 443, ws 80,
// wss 443; nullopt for every other scheme (file included). Case-sensitive:
// pass a lower-case scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// Whether the scheme is one of the Standard's special schemes
// (ftp, file, http, https, ws, wss). Case-sensitive.
bool is_special_scheme(std::string_view scheme) noexcept;

}  // namespace quenfold::web
