// The url API beyond what the conformance data checks: accessors, null versus
// empty parts, errors, set_query, and input handling.
#include "web/url.h"

#include <gtest/gtest.h>

#include <vector>

#include "web/idna.h"

namespace quenfold::web {
namespace {

TEST(url, accessors_of_a_full_url) {
  const parse_result r = parse("HTTPS://us%65r:pa ss@EXAMPLE.com:8443/a/./b/../c?q=1#frag");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->href(), "https://us%65r:pa%20ss@example.com:8443/a/c?q=1#frag");
  EXPECT_EQ(r->scheme(), "https");
  EXPECT_EQ(r->username(), "us%65r");
  EXPECT_EQ(r->password(), "pa%20ss");
  EXPECT_TRUE(r->has_host());
  EXPECT_EQ(r->host(), "example.com");
  EXPECT_EQ(r->port(), 8443);
  EXPECT_EQ(r->port_or_default(), 8443);
  EXPECT_EQ(r->pathname(), "/a/c");
  EXPECT_EQ(r->query(), "q=1");
  EXPECT_EQ(r->fragment(), "frag");
  EXPECT_FALSE(r->has_opaque_path());
  EXPECT_EQ(r->origin(), "https://example.com:8443");
}

TEST(url, default_port_is_null_and_recovered) {
  const parse_result r = parse("https://example.com:443/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->port(), std::nullopt);
  EXPECT_EQ(r->port_or_default(), 443);
  EXPECT_EQ(r->href(), "https://example.com/");
  const parse_result other = parse("quenfold://x:443/");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->port(), 443);  // not special: no default to drop
  EXPECT_EQ(parse("quenfold:x")->port_or_default(), 0);

  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("HTTP"), std::nullopt);
}

TEST(url, null_and_empty_query_and_fragment_differ) {
  EXPECT_EQ(parse("https://a/")->query(), std::nullopt);
  EXPECT_EQ(parse("https://a/?")->query(), "");
  EXPECT_EQ(parse("https://a/")->fragment(), std::nullopt);
  EXPECT_EQ(parse("https://a/#")->fragment(), "");
  const parse_result r = parse("quenfold:?code=1#x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pathname(), "");
  EXPECT_EQ(r->query(), "code=1");
  EXPECT_EQ(r->fragment(), "x");
}

TEST(url, hosts_and_paths_of_each_kind) {
  EXPECT_EQ(parse("http://[0:0::1]:81/")->host(), "[::1]");
  EXPECT_EQ(parse("http://0x7f.1/")->host(), "127.0.0.1");
  EXPECT_EQ(parse("http://caf\xC3\xA9.fr/")->host(), "xn--caf-dma.fr");
  const parse_result file = parse("file:///C:/x");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->has_host());
  EXPECT_EQ(file->host(), "");
  EXPECT_EQ(file->origin(), "null");
  const parse_result mail = parse("mailto:a@b.c?subject=hi");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->has_host());
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_EQ(mail->pathname(), "a@b.c");
  EXPECT_EQ(mail->origin(), "null");
  EXPECT_EQ(parse("blob:https://a.com:8/x")->origin(), "https://a.com:8");
  EXPECT_EQ(parse("blob:ftp://a.com/x")->origin(), "null");
}

TEST(url, relative_input_resolves_against_base) {
  const parse_result base = parse("https://a.com/x/y?q#f");
  ASSERT_TRUE(base);
  struct row {
    const char* input;
    const char* href;
  };
  const row rows[] = {
      {"z", "https://a.com/x/z"},      {"../z", "https://a.com/z"}, {"?n", "https://a.com/x/y?n"},
      {"#g", "https://a.com/x/y?q#g"}, {"", "https://a.com/x/y?q"}, {"//b.org/", "https://b.org/"},
      {"http:z", "http://z/"},
  };
  for (const row& r : rows) {
    const parse_result u = parse(r.input, &*base);
    ASSERT_TRUE(u) << r.input;
    EXPECT_EQ(u->href(), r.href) << r.input;
  }
  const parse_result opaque = parse("mailto:x");
  EXPECT_FALSE(parse("z", &*opaque));  // an opaque base takes only "#..."
}

TEST(url, failures_say_why) {
  struct row {
    const char* input;
    parse_error error;
  };
  const row rows[] = {
      {"no-scheme", parse_error::missing_scheme},
      {"https://", parse_error::host_missing},
      {"https://user@/", parse_error::host_missing},
      {"https://a:65536/", parse_error::invalid_port},
      {"https://a:8x/", parse_error::invalid_port},
      {"https://a b/", parse_error::forbidden_host_code_point},
      {"https://a%25b/", parse_error::forbidden_host_code_point},
      {"https://1.2.3.4.5/", parse_error::invalid_ipv4},
      {"https://[::1/", parse_error::invalid_ipv6},
      {"https://[1::2::3]/", parse_error::invalid_ipv6},
#ifndef _WIN32
      // The system IDN conversion on Windows does not validate xn-- labels.
      {"https://xn--a.\xC3\x9F/", parse_error::invalid_domain},
#endif
  };
  for (const row& r : rows) {
    const parse_result u = parse(r.input);
    ASSERT_FALSE(u) << r.input << " parsed as " << u->href();
    EXPECT_EQ(u.error(), r.error) << r.input;
    EXPECT_FALSE(describe(u.error()).empty());
  }
  EXPECT_EQ(describe(parse_error::invalid_port), "invalid port number");
}

TEST(url, set_query_replaces_and_keeps_fragment) {
  parse_result r = parse("https://a.com/p?old#frag");
  ASSERT_TRUE(r);
  url u = *r;
  u.set_query("code=a%20b");
  EXPECT_EQ(u.href(), "https://a.com/p?code=a%20b#frag");
  EXPECT_EQ(u.query(), "code=a%20b");
  EXPECT_EQ(u.fragment(), "frag");
  EXPECT_EQ(r->href(), "https://a.com/p?old#frag");  // the copy was independent

  u.set_query(std::nullopt);
  EXPECT_EQ(u.href(), "https://a.com/p#frag");
  EXPECT_EQ(u.query(), std::nullopt);
  u.set_query("");
  EXPECT_EQ(u.href(), "https://a.com/p?#frag");

  // Characters that would break the URL are encoded; escapes stay.
  u.set_query("a #b'%41");
  EXPECT_EQ(u.href(), "https://a.com/p?a%20%23b%27%41#frag");
  EXPECT_EQ(parse(u.href())->href(), u.href());

  url plain = *parse("https://a.com/api/desktop/redeem");
  plain.set_query("code=x");
  EXPECT_EQ(plain.href(), "https://a.com/api/desktop/redeem?code=x");
  EXPECT_EQ(plain.fragment(), std::nullopt);
}

TEST(url, reads_only_the_given_bytes) {
  // Exactly sized heap buffer with no terminator: the sanitizers catch any
  // read past its end.
  const std::string_view text = "https://a.com/xyz";
  std::vector<char> bytes(text.begin(), text.end() - 2);
  const parse_result r = parse(std::string_view(bytes.data(), bytes.size()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->href(), "https://a.com/x");
  // Embedded NUL and invalid UTF-8 are data, not terminators or errors.
  const parse_result nul = parse(std::string_view("https://a.com/\0\xFF", 16));
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->pathname(), "/%00%EF%BF%BD");
}

TEST(url, ascii_hosts_never_reach_uts46) {
  const auto before = detail::uts46_calls_for_testing();
  for (const char* input :
       {"https://WWW.Example.COM/", "https://xn--caf-dma.fr/", "http://1.2.3.4/", "https://a..b./",
        "quenfold://host/path", "mailto:x@y"}) {
    EXPECT_TRUE(parse(input)) << input;
  }
  EXPECT_EQ(detail::uts46_calls_for_testing(), before);
  EXPECT_TRUE(parse("https://caf\xC3\xA9.fr/"));
  EXPECT_EQ(detail::uts46_calls_for_testing(), before + 1);
}

}  // namespace
}  // namespace quenfold::web
