// Address patterns in the web platform's URL Pattern syntax, restricted to
// the part the command access policy needs: literal text and '*' wildcards.
//
//   auto p = quenfold::web::url_pattern::parse("https://www.example.com/*");
//   p->matches("https://www.example.com/a?b#c");   // true
//   p->matches("https://www.example.com:8443/");   // false: not the default port
//   p->matches("http://www.example.com/");         // false: other scheme
//
// A pattern string "scheme://user:pass@host:port/path?query#fragment" is cut
// into eight components as URL Pattern does (an unescaped or escaped ':', '/',
// '?', '#', '@' separates them). Each component is literal text and '*'
// wildcards; '*' matches any run of characters, '/' included. A backslash
// escapes the next character ("\\?" is a literal '?' inside a component, and
// also ends the path, as in URL Pattern).
//
// After cutting, as the policy reads patterns:
//   - an absent or empty query or fragment becomes "*";
//   - an absent or empty path, or the path "/", becomes "*";
//   - absent user name and password become "*";
//   - an absent port, or the scheme's default port, matches only URLs on the
//     default port (a parsed URL's port is null there).
// Literal text is canonicalised like the URL parser does (lower-case scheme,
// hosts through the host parser, percent-encoding of paths, queries and
// fragments).
//
// Rejected when parsed, with a message naming the construct: named groups
// (":name"), regular expressions ("(...)"), groups ("{...}"), modifiers
// ('?' or '+' after a part, and a bare '+'), patterns without a scheme
// (relative patterns need a base URL, which is not supported), and literal
// text the URL parser would reject (a scheme with '/', a host with a space).
#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "web/url.h"

namespace quenfold::web {

class url_pattern {
 public:
  // Parses a pattern string once; the result is immutable and safe to share
  // between threads. The error text is English, e.g.
  // "named groups are not supported in URL patterns: https://:x.com/*".
  static tl::expected<url_pattern, std::string> parse(std::string_view pattern);

  // Whether every component of `u` matches.
  bool matches(const url& u) const noexcept;
  // Parses `address` as an absolute URL first; an address that does not
  // parse matches nothing.
  bool matches(std::string_view address) const;

  // The components as pattern strings in URL Pattern's canonical form
  // (characters special to the syntax escaped with '\'), e.g. protocol()
  // "https", hostname() "www.example.com", port() "", pathname() "*".
  const std::string& protocol() const noexcept { return m_parts[0].text; }
  const std::string& username() const noexcept { return m_parts[1].text; }
  const std::string& password() const noexcept { return m_parts[2].text; }
  const std::string& hostname() const noexcept { return m_parts[3].text; }
  const std::string& port() const noexcept { return m_parts[4].text; }
  const std::string& pathname() const noexcept { return m_parts[5].text; }
  const std::string& search() const noexcept { return m_parts[6].text; }
  const std::string& hash() const noexcept { return m_parts[7].text; }

  // One component: literal pieces with a wildcard between each two.
  struct component {
    std::vector<std::string> pieces;  // "a*b" is {"a", "b"}; "*" is {"", ""}
    std::string text;                 // canonical pattern string
    bool matches(std::string_view value) const noexcept;
  };

 private:
  url_pattern() = default;
  component m_parts[8];
};

}  // namespace quenfold::web
