/*
 * Checks the message one launch sends to another: a working directory followed by the arguments,
 * joined by a separator. The encoder writes the NUL form; the decoder also reads a form separated
 * by bars. Invalid UTF-8 becomes U+FFFD in both directions, so a launch with broken text changes
 * once and is stable after that.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/facilities/single_instance/payload.h"

namespace quenfold::shell::single_instance {
namespace {

using namespace std::string_literals;

TEST(HandoffPayload, NamesFromTheIdentifier) {
  // The identifier itself is the first name, and the other three add the fixed endings -sim, -sic
  // and -siw.
  EXPECT_EQ(names_for("com.quenfold.desktop"),
            (object_names{"com.quenfold.desktop", "com.quenfold.desktop-sim",
                          "com.quenfold.desktop-sic", "com.quenfold.desktop-siw"}));
}

TEST(HandoffPayload, Encode) {
  struct row {
    const char* name;
    std::string cwd;
    std::vector<std::string> args;
    std::string payload;
  };
  // A separator stands before each argument, never after the last, so {"p", "", ""} ends in two
  // NULs and no arguments leave just the directory. A NUL inside a field is replaced, or it would
  // read as a separator. The expected text for that row is split in two so that the "b" is not
  // read as part of the hex escape.
  const row rows[] = {
      {"deep link as the only argument",
       "/home/u",
       {"/usr/bin/quenfold", "quenfold://x?code=1"},
       "/home/u\0/usr/bin/quenfold\0quenfold://x?code=1"s},
      {"unknown working directory", "", {"/usr/bin/quenfold"}, "\0/usr/bin/quenfold"s},
      {"no arguments at all", "/w", {}, "/w"},
      {"empty arguments kept", "/w", {"p", "", ""}, "/w\0p\0\0"s},
      {"invalid UTF-8", "/w\xFF", {"p\xC3"}, "/w\xEF\xBF\xBD\0p\xEF\xBF\xBD"s},
      {"NUL inside a field cannot split it",
       "/w",
       {"a\0b"s},
       "/w\0a\xEF\xBF\xBD"
       "b"s},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(encode_payload(r.cwd, r.args), r.payload);
  }
}

TEST(HandoffPayload, DecodeBothForms) {
  struct row {
    const char* name;
    std::uint64_t form;
    std::string payload;
    launch expected;
  };
  // The first field is the directory, so "||p||" gives an empty directory and the arguments "",
  // "p", "" and "". A truncated sequence such as E2 82 becomes one U+FFFD, but the three bytes of
  // an encoded surrogate become three.
  const row rows[] = {
      {"NUL form",
       kNulSeparatedForm,
       "/home/u\0/usr/bin/quenfold\0quenfold://x?code=1"s,
       {"/home/u", {"/usr/bin/quenfold", "quenfold://x?code=1"}}},
      {"bar form",
       kBarSeparatedForm,
       "/home/u|/usr/bin/quenfold|quenfold://x?code=1",
       {"/home/u", {"/usr/bin/quenfold", "quenfold://x?code=1"}}},
      {"bar form ends at its first NUL", kBarSeparatedForm, "/w|p|a\0|b"s, {"/w", {"p", "a"}}},
      {"NUL form keeps bars", kNulSeparatedForm, "/w\0a|b"s, {"/w", {"a|b"}}},
      {"no separator: only a working directory", kNulSeparatedForm, "/w", {"/w", {}}},
      {"bar form without separator", kBarSeparatedForm, "/w", {"/w", {}}},
      {"empty payload", kNulSeparatedForm, "", {"", {}}},
      {"trailing separator gives an empty argument",
       kNulSeparatedForm,
       "/w\0p\0"s,
       {"/w", {"p", ""}}},
      {"empty fields kept", kBarSeparatedForm, "||p||", {"", {"", "p", "", ""}}},
      {"invalid UTF-8 as U+FFFD",
       kNulSeparatedForm,
       "\xFF\0p\xE2\x82\0\xED\xA0\x80"s,
       {"\xEF\xBF\xBD", {"p\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"truncated sequence before a separator",
       kBarSeparatedForm,
       "\xE2|x",
       {"\xEF\xBF\xBD", {"x"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto decoded = decode_payload(r.form, r.payload);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, r.expected);
  }
  // Unknown forms are refused. The last value equals the NUL form in its low 32 bits, so it would
  // pass if the tag were cut to 32 bits.
  for (const std::uint64_t other : {std::uint64_t{0}, std::uint64_t{1541}, std::uint64_t{1544},
                                    (std::uint64_t{1} << 32) | kNulSeparatedForm}) {
    EXPECT_FALSE(decode_payload(other, "/w\0p"s).has_value()) << other;
  }
}

TEST(HandoffPayload, RoundTrips) {
  // The last two rows are easy to confuse: no arguments gives no separator, while one empty
  // argument gives a single NUL after the directory.
  const launch launches[] = {
      {"/home/u", {"/usr/bin/quenfold", "quenfold://x?code=a%2Bb"}},
      {"", {"/usr/bin/quenfold"}},
      {"C:\\Users\\\xC3\xA9", {"C:\\q.exe", "", "--flag", ""}},
      {"/w", {}},
      {"", {""}},
  };
  for (const auto& l : launches) {
    SCOPED_TRACE(l.working_directory);
    EXPECT_EQ(decode_payload(kNulSeparatedForm, encode_payload(l.working_directory, l.args)), l);
    // The bar form carries the same launch when no field holds a bar.
    std::string bar = l.working_directory;
    // Built by hand in the same layout, one bar before each argument, as the encoder has no bar
    // form.
    for (const auto& a : l.args)
      bar += "|" + a;
    EXPECT_EQ(decode_payload(kBarSeparatedForm, bar), l);
  }
  // Invalid UTF-8 survives the trip as U+FFFD.
  const std::vector<std::string> args{"p\xF0\x9F", "\x80"};
  EXPECT_EQ(decode_payload(kNulSeparatedForm, encode_payload("\xC0", args)),
            (launch{"\xEF\xBF\xBD", {"p\xEF\xBF\xBD", "\xEF\xBF\xBD"}}));
}

}  // namespace
}  // namespace quenfold::shell::single_instance
