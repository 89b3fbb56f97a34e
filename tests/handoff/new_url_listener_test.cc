/*
 * Checks the reader of the new-link event, whose payload is JSON text holding an array of
 * addresses. The reader accepts the whole payload or nothing: a single bad element, stray byte or
 * piece of looser syntax gives an empty result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/new_url_listener.h"

namespace quenfold {
namespace {

using namespace std::string_literals;

TEST(NewUrlPayload, StrictArrayOfAddressStrings) {
  struct row {
    const char* name;
    std::string payload;
    std::optional<std::vector<std::string>> hrefs;
  };
  using list = std::vector<std::string>;
  const row rows[] = {
      {"one address", R"(["quenfold://x?code=1"])", list{"quenfold://x?code=1"}},
      {"in order", R"(["quenfold:a","https://www.quenfold.com/"])",
       list{"quenfold:a", "https://www.quenfold.com/"}},
      {"JSON white space around and inside", " \t\r\n[ \"quenfold:a\" ,\n\"quenfold:b\" ]\n ",
       list{"quenfold:a", "quenfold:b"}},
      {"escapes are decoded before parsing", R"(["quenfold:\u0061\/b?code=\u00e9"])",
       list{"quenfold:a/b?code=%C3%A9"}},
      {"empty array", "[]", list{}},
      {"one bad element drops the whole event", R"(["quenfold://x?code=1","not an address"])",
       std::nullopt},
      {"a bare string", R"("quenfold://x?code=1")", std::nullopt},
      {"a number element", R"(["quenfold:a",1])", std::nullopt},
      {"a null element", R"([null])", std::nullopt},
      {"a nested array", R"([["quenfold:a"]])", std::nullopt},
      {"an object", R"({"url":"quenfold:a"})", std::nullopt},
      {"two arrays", R"(["quenfold:a"]["quenfold:b"])", std::nullopt},
      {"text after the array", R"(["quenfold:a"] x)", std::nullopt},
      {"trailing comma", R"(["quenfold:a",])", std::nullopt},
      {"unterminated", R"(["quenfold:a")", std::nullopt},
      {"white space JSON does not allow", "\f[\"quenfold:a\"]", std::nullopt},
      {"non-breaking space", "\xC2\xA0[\"quenfold:a\"]", std::nullopt},
      {"a comment", "[\"quenfold:a\"] // x", std::nullopt},
      {"single quotes", "['quenfold:a']", std::nullopt},
      {"raw control character in a string", "[\"quenfold:a\tb\"]", std::nullopt},
      {"invalid UTF-8 in a string", "[\"quenfold:\xFF\"]", std::nullopt},
      {"lone surrogate escape", R"(["quenfold:\ud800"])", std::nullopt},
      {"NUL after the array", "[\"quenfold:a\"]\0"s, std::nullopt},
      {"empty payload", "", std::nullopt},
      {"relative address", R"(["/api/x"])", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto parsed = parse_new_url_payload(r.payload);
    // Both sides must agree on refusal first; after that the expected list can be read safely.
    ASSERT_EQ(parsed.has_value(), r.hrefs.has_value());
    if (!parsed)
      continue;
    std::vector<std::string> hrefs;
    for (const auto& u : *parsed)
      hrefs.push_back(u.href());
    EXPECT_EQ(hrefs, *r.hrefs);
  }
}

TEST(NewUrlPayload, DeepNestingIsRejectedWithoutRecursion) {
  // The 100,000 brackets are balanced, so this is well-formed JSON and wrong only because the
  // first element is no string. A parser that called itself for each level could run out of stack
  // here.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_new_url_payload(deep).has_value());
}

}  // namespace
}  // namespace quenfold
