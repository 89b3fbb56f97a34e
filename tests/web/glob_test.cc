#include "web/glob.h"

#include <gtest/gtest.h>

namespace quenfold::web {
namespace {

struct glob_row {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(glob, table) {
  const glob_row rows[] = {
      // literals and case
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"", "", true},
      {"", "a", false},
      // '*' spans anything, '/' included, and may be empty
      {"*", "", true},
      {"*", "a/b/c", true},
      {"https://*", "https://x.com/a/b?c#d", true},
      {"https://*", "HTTPS://x.com/", false},
      {"http://*", "https://x.com/", false},
      {"mailto:*", "mailto:a@b.c?subject=hi", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYc!", false},
      {"*a", "bbbba", true},
      {"**", "x", true},
      // '?' is exactly one character, a multi-byte one counting once
      {"?", "", false},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", true},
      {"?", "\xC3\xA9", true},
      {"??", "\xC3\xA9", false},
      // classes
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "a", false},
      {"[^a-c]", "d", true},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[a-]", "-", true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
      // escaping by classes
      {"[*]", "*", true},
      {"[*]", "a", false},
      {"[?]", "?", true},
      {"[?]", "a", false},
      {"[[]", "[", true},
      // an unterminated '[' is literal
      {"[", "[", true},
      {"a[b", "a[b", true},
      {"a[b", "ab", false},
      {"[!", "[!", true},
      // backslash has no escaping role
      {"\\*", "\\abc", true},
      {"\\*", "*", false},
  };
  for (const glob_row& r : rows) {
    EXPECT_EQ(glob_match(r.pattern, r.text), r.matches)
        << "pattern \"" << r.pattern << "\" text \"" << r.text << '"';
  }
}

TEST(glob, many_stars_stay_fast) {
  // Backtracking only to the last '*' keeps this quadratic at worst, not exponential.
  const std::string text(2000, 'a');
  EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*a*b", text));
  EXPECT_TRUE(glob_match("*a*a*a*a*a*a*a*a*a*", text));
}

}  // namespace
}  // namespace quenfold::web
