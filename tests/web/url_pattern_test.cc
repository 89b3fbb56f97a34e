#include "web/url_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "wpt_data.h"

namespace quenfold::web {
namespace {

using nlohmann::json;

url_pattern must_parse(std::string_view text) {
  auto p = url_pattern::parse(text);
  EXPECT_TRUE(p) << text << ": " << (p ? "" : p.error());
  return p ? *p : *url_pattern::parse("x:*");
}

// The two remote origins of the command access policy and the open scope.
TEST(url_pattern, policy_patterns) {
  const url_pattern www = must_parse("https://www.example.com/*");
  EXPECT_EQ(www.protocol(), "https");
  EXPECT_EQ(www.hostname(), "www.example.com");
  EXPECT_EQ(www.port(), "");
  EXPECT_EQ(www.pathname(), "/*");
  EXPECT_EQ(www.search(), "*");
  EXPECT_EQ(www.hash(), "*");
  EXPECT_EQ(www.username(), "*");
  struct row {
    const char* address;
    bool matches;
  };
  const row rows[] = {
      {"https://www.example.com/", true},
      {"https://www.example.com", true},
      {"https://www.example.com/a/b?c=d#e", true},
      {"https://WWW.EXAMPLE.COM:443/x", true},  // normalised by parsing
      {"https://u:p@www.example.com/", true},
      {"http://www.example.com/", false},
      {"https://www.example.com:8443/", false},
      {"https://example.com/", false},
      {"https://sub.www.example.com/", false},
      {"https://www.example.com.evil.org/", false},
      {"https://www.example.comx/", false},
      {"not a url", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(www.matches(r.address), r.matches) << r.address;

  const url_pattern mail = must_parse("mailto:*");
  EXPECT_TRUE(mail.matches("mailto:a@b.c?subject=x"));
  EXPECT_FALSE(mail.matches("tel:123"));
  // As a URL pattern (not a glob) "http://*" still means the default port.
  EXPECT_TRUE(must_parse("http://*").matches("http://a.b/x?y"));
  EXPECT_FALSE(must_parse("http://*").matches("http://a.b:81/"));
  EXPECT_FALSE(must_parse("http://*").matches("https://a.b/"));
}

TEST(url_pattern, empty_parts_become_wildcards) {
  // No path, "/", empty query and empty fragment all match anything.
  for (const char* text : {"https://a.com", "https://a.com/", "https://a.com/?", "https://a.com/#",
                           "https://a.com/?#"}) {
    const url_pattern p = must_parse(text);
    EXPECT_EQ(p.pathname(), "*") << text;
    EXPECT_EQ(p.search(), "*") << text;
    EXPECT_EQ(p.hash(), "*") << text;
    EXPECT_TRUE(p.matches("https://a.com/deep/path?q=1#h")) << text;
  }
  // A given query or fragment must match.
  const url_pattern q = must_parse("https://a.com/p?x=1");
  EXPECT_TRUE(q.matches("https://a.com/p?x=1#any"));
  EXPECT_FALSE(q.matches("https://a.com/p?x=2"));
  EXPECT_FALSE(q.matches("https://a.com/p"));
}

TEST(url_pattern, ports_and_literal_canonicalisation) {
  EXPECT_EQ(must_parse("https://a.com:443/*").port(), "");
  EXPECT_TRUE(must_parse("https://a.com:443/*").matches("https://a.com/"));
  const url_pattern p8 = must_parse("https://a.com:8443/*");
  EXPECT_TRUE(p8.matches("https://a.com:8443/"));
  EXPECT_FALSE(p8.matches("https://a.com/"));
  EXPECT_TRUE(must_parse("https://a.com:*/*").matches("https://a.com:1/"));
  EXPECT_EQ(must_parse("HTTPS://Caf\xC3\xA9.COM/a b").hostname(), "xn--caf-dma.com");
  EXPECT_EQ(must_parse("https://a.com/a b").pathname(), "/a%20b");
  EXPECT_EQ(must_parse("https://a.com/x/../y").pathname(), "/y");
  EXPECT_TRUE(must_parse("https://*.a.com/*").matches("https://x.y.a.com/"));
  EXPECT_FALSE(must_parse("https://*.a.com/*").matches("https://a.com/"));
  EXPECT_TRUE(must_parse("https://a.com/*\\?x").matches("https://a.com/p?x"));
}

TEST(url_pattern, unsupported_syntax_is_rejected_with_a_reason) {
  struct row {
    const char* pattern;
    const char* reason;  // part of the message
  };
  const row rows[] = {
      {"https://:sub.a.com/*", "named groups"},
      {"https://a.com/:id", "named groups"},
      {"https://a.com/(\\d+)", "regular expression"},
      {"http{s}?://a.com/*", "groups"},
      {"https://a.com/*?", "modifiers"},
      {"https://a.com/x+", "modifiers"},
      {"/relative/*", "scheme is required"},
      {"a.com/*", "scheme is required"},
      {"https://a b.com/*", "invalid host"},
      {"https://a.com:99999/", "invalid port"},
      {"https://a.com:8x/", "invalid port"},
      {"https://[::1/*", "IPv6"},
      {"https://a.com/\\", "trailing"},
  };
  for (const row& r : rows) {
    const auto p = url_pattern::parse(r.pattern);
    ASSERT_FALSE(p) << r.pattern << " was accepted";
    EXPECT_NE(p.error().find(r.reason), std::string::npos) << r.pattern << ": " << p.error();
    EXPECT_NE(p.error().find(r.pattern), std::string::npos) << p.error();
  }
}

// The URL Pattern WPT data, for string patterns: those in the supported
// subset must give URL Pattern's components and match results; those using
// groups, names, regular expressions or modifiers must be rejected.
bool uses_only_literals_and_wildcards(const std::string& component) {
  for (std::size_t i = 0; i < component.size(); ++i) {
    const char c = component[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == ':' || c == '(' || c == '{' || c == '}' || c == '?' || c == '+')
      return false;
  }
  return true;
}

// Whether the pattern string itself uses groups, names, regular expressions
// or modifiers (URL Pattern may simplify "{bar}" to plain text afterwards).
bool pattern_uses_unsupported_syntax(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '(' || c == '{' || c == '}' || c == '+')
      return true;
    if (c == '?' && i > 0 && text[i - 1] == '*')
      return true;
    if (c == ':' && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (std::isalpha(n) || n == '_' || n == '$' || n >= 0x80)
        return true;
    }
  }
  return false;
}

TEST(url_pattern_wpt, string_patterns) {
  const json data = testing::load_wpt("urlpatterntestdata.json");
  ASSERT_TRUE(data.is_array());
  std::size_t in_subset = 0;
  std::size_t outside = 0;
  for (const json& c : data) {
    const json& pattern = c.at("pattern");
    if (pattern.size() != 1 || !pattern[0].is_string())
      continue;  // dictionaries, base URLs
    const std::string text = pattern[0].get<std::string>();
    SCOPED_TRACE(c.dump());
    const json& expected = c.at("expected_obj");
    const auto parsed = url_pattern::parse(text);
    if (expected.is_string()) {  // "error"
      EXPECT_FALSE(parsed) << "accepted a pattern URL Pattern rejects";
      continue;
    }
    bool subset = !pattern_uses_unsupported_syntax(text);
    for (const auto& [key, value] : expected.items()) {
      subset = subset && uses_only_literals_and_wildcards(value.get<std::string>());
    }
    if (!subset) {
      ++outside;
      EXPECT_FALSE(parsed) << "syntax outside the subset was accepted";
      continue;
    }
    // Where the policy's reading differs from URL Pattern (an empty or "/"
    // path, an empty query or fragment become "*"), only parsing is checked.
    const auto empties = c.value("exactly_empty_components", json::array());
    auto empty = [&](const char* k) {
      return std::find(empties.begin(), empties.end(), k) != empties.end();
    };
    const std::string path = expected.value("pathname", "");
    ASSERT_TRUE(parsed) << parsed.error();
    ++in_subset;
    if (path.empty() || path == "/" || empty("pathname") || empty("search") || empty("hash")) {
      continue;
    }
    const std::pair<const char*, const std::string&> components[] = {
        {"protocol", parsed->protocol()}, {"username", parsed->username()},
        {"password", parsed->password()}, {"hostname", parsed->hostname()},
        {"port", parsed->port()},         {"pathname", parsed->pathname()},
        {"search", parsed->search()},     {"hash", parsed->hash()}};
    for (const auto& [key, value] : components) {
      if (expected.contains(key)) {
        EXPECT_EQ(value, expected[key].get<std::string>()) << key;
      } else if (empty(key)) {
        EXPECT_EQ(value, "") << key;
      }
    }
    const json inputs = c.value("inputs", json::array());
    if (inputs.empty() || !inputs[0].is_string())
      continue;
    const std::string address = inputs[0].get<std::string>();
    bool expected_match = !c.at("expected_match").is_null();
    if (c["expected_match"].is_string())
      expected_match = false;  // "error": not a URL
    if (inputs.size() == 2 && inputs[1].is_string()) {
      const parse_result base = parse(inputs[1].get<std::string>());
      const parse_result u =
          base ? parse(address, &*base) : parse_result(tl::unexpected(base.error()));
      EXPECT_EQ(u && parsed->matches(*u), expected_match) << address;
    } else {
      EXPECT_EQ(parsed->matches(address), expected_match) << address;
    }
  }
  EXPECT_GT(in_subset, 0u);
  EXPECT_GT(outside, 0u);
}

}  // namespace
}  // namespace quenfold::web
