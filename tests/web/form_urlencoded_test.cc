/*
 * Tests form parsing and serialising in both directions, first with the shared WPT cases, then
 * with small tables for single rules and a round trip. Pairs are held in a vector, so comparisons
 * also cover their order and repeated names. The WPT test needs its data files to load as arrays.
 */
#include "web/form_urlencoded.h"

#include <gtest/gtest.h>

#include "wpt_data.h"

namespace quenfold::web {
namespace {

using nlohmann::json;
using pairs = std::vector<std::pair<std::string, std::string>>;

// at() throws on an entry with fewer than two elements, so a malformed case fails the test instead
// of comparing empty text.
pairs to_pairs(const json& list) {
  pairs out;
  for (const json& p : list)
    out.emplace_back(p.at(0).get<std::string>(), p.at(1).get<std::string>());
  return out;
}

// Both WPT files, each case run: parsing cases have "input", serialising
// cases "pairs".
TEST(form_urlencoded_wpt, every_case_matches) {
  std::size_t cases = 0;
  for (const char* file : {"urlencoded-parser-data.json", "urlencoded.json"}) {
    const json data = testing::load_wpt(file);
    ASSERT_TRUE(data.is_array()) << file;
    for (const json& c : data) {
      if (!c.is_object())
        continue;
      ++cases;
      SCOPED_TRACE(std::string(file) + ": " + c.dump());
      if (c.contains("input")) {
        EXPECT_EQ(parse_form_urlencoded(c["input"].get<std::string>()), to_pairs(c.at("output")));
      } else {
        EXPECT_EQ(serialize_form_urlencoded(to_pairs(c.at("pairs"))),
                  c.at("output").get<std::string>());
      }
    }
  }
  // Without this, files that hold no objects would pass with nothing checked.
  EXPECT_GT(cases, 0u);
}

TEST(form_urlencoded, parse_splits_and_decodes) {
  struct row {
    const char* input;
    pairs expected;
  };
  // In "a=1&&b" the empty middle piece is dropped, while "b", having no '=', gets an empty value.
  // Only the first '=' splits, and '+' becomes a space before "%2B" is decoded to a plus.
  const row rows[] = {
      {"", {}},
      {"&&", {}},
      {"a=1&&b", {{"a", "1"}, {"b", ""}}},
      {"code", {{"code", ""}}},
      {"code=", {{"code", ""}}},
      {"code=a=b", {{"code", "a=b"}}},
      {"%63ode=x", {{"code", "x"}}},  // escaped letter in the name
      {"x=a+b%2Bc", {{"x", "a b+c"}}},
      {"x=%2f%2F", {{"x", "//"}}},
      {"x=%zz%4", {{"x", "%zz%4"}}},  // bad escapes stay
      {"x=%C3%A9", {{"x", "\xC3\xA9"}}},
      {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},
      {"x=%E2%82", {{"x", "\xEF\xBF\xBD"}}},  // truncated sequence: one U+FFFD
      {"x=\xC3", {{"x", "\xEF\xBF\xBD"}}},    // raw invalid byte too
  };
  for (const row& r : rows)
    EXPECT_EQ(parse_form_urlencoded(r.input), r.expected) << r.input;
}

TEST(form_urlencoded, byte_serialiser) {
  struct row {
    // A view with a given length, since a NUL would end a plain C string early.
    std::string_view bytes;
    const char* expected;
  };
  const row rows[] = {
      {"azAZ09*-._", "azAZ09*-._"},
      {"a b", "a+b"},
      {"+", "%2B"},
      {"/", "%2F"},
      {"=", "%3D"},
      {"~", "%7E"},
      {"\xC3\xA9", "%C3%A9"},
      {"\xEF\xBF\xBD", "%EF%BF%BD"},
      {std::string_view("\0\x7F", 2), "%00%7F"},
      {"", ""},
  };
  for (const row& r : rows)
    EXPECT_EQ(serialize_form_urlencoded_bytes(r.bytes), r.expected);
}

TEST(form_urlencoded, round_trip_keeps_pairs) {
  // The empty pair is written as a lone "=", which the parser keeps, unlike an empty piece. The
  // text must be valid UTF-8, as other bytes would come back as U+FFFD.
  const pairs original = {{"code", "a b+c/=~\xC3\xA9"}, {"", ""}, {"&", "="}};
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(original)), original);
}

}  // namespace
}  // namespace quenfold::web
