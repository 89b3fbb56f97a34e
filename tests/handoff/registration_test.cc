#include <gtest/gtest.h>

#include <string>

#include "shell/facilities/deep_link/registration.h"
#include "web/unicode.h"

namespace quenfold::shell::deep_link {
namespace {

// Failure messages take narrow text, so a path is converted before it is streamed.
std::string utf8(std::u16string_view s) {
  return web::utf16_to_utf8(s);
}

TEST(Registration, WindowsRowsForAPlainPath) {
  const auto rows = windows_registry_rows(u"quenfold", u"com.quenfold.desktop",
                                          u"C:\\Program Files\\Quenfold\\quenfold.exe");
  // Row order is part of the comparison, and the next test relies on it by indexing rows 2 and 3.
  // The command row quotes the executable and %1 separately, so the space in Program Files doesn't
  // split the path.
  const std::vector<registry_row> expected{
      {u"Software\\Classes\\quenfold", u"", u"URL:com.quenfold.desktop protocol"},
      {u"Software\\Classes\\quenfold", u"URL Protocol", u""},
      {u"Software\\Classes\\quenfold\\DefaultIcon", u"",
       u"C:\\Program Files\\Quenfold\\quenfold.exe,0"},
      {u"Software\\Classes\\quenfold\\shell\\open\\command", u"",
       u"\"C:\\Program Files\\Quenfold\\quenfold.exe\" \"%1\""},
  };
  EXPECT_EQ(rows, expected);
}

TEST(Registration, RowsDropALongPathPrefixOnlyWhenWindowsAcceptsThePathWithout) {
  const auto droppable = windows_registry_rows(u"q", u"id", u"\\\\?\\C:\\Apps\\q.exe");
  EXPECT_EQ(droppable[2].data, u"C:\\Apps\\q.exe,0");
  EXPECT_EQ(droppable[3].data, u"\"C:\\Apps\\q.exe\" \"%1\"");
  // Without the prefix Windows can take con.exe for the console device, so both path rows keep it
  // here.
  const auto kept = windows_registry_rows(u"q", u"id", u"\\\\?\\C:\\Apps\\con.exe");
  EXPECT_EQ(kept[2].data, u"\\\\?\\C:\\Apps\\con.exe,0");
  EXPECT_EQ(kept[3].data, u"\"\\\\?\\C:\\Apps\\con.exe\" \"%1\"");
}

TEST(Registration, LongPathPrefixRule) {
  const std::u16string p = u"\\\\?\\";
  // 4 (prefix) + 3 ("C:\") + 253 = 260 units: the longest path that may drop it.
  const std::u16string at_limit = p + u"C:\\" + std::u16string(249, u'b') + u".exe";
  struct row {
    const char* name;
    std::u16string path;
    bool drop;
  };
  const row rows[] = {
      {"plain prefixed path", p + u"C:\\Program Files\\Q\\q.exe", true},
      {"lower-case drive letter", p + u"d:\\q.exe", true},
      {"non-ASCII component", p + u"C:\\Us\u00e9rs\\\U0001F600\\q.exe", true},
      {"260 units with the prefix", at_limit, true},
      {"261 units", at_limit + u"x", false},
      {"no prefix", u"C:\\q.exe", false},
      {"UNC after the prefix", p + u"UNC\\server\\share\\q.exe", false},
      {"no drive letter", p + u"1:\\q.exe", false},
      {"drive without root", p + u"C:q.exe", false},
      {"bare root", p + u"C:\\", false},
      {"component ending in a dot", p + u"C:\\dir.\\q.exe", false},
      {"component ending in a space", p + u"C:\\dir \\q.exe", false},
      {"dot component", p + u"C:\\.\\q.exe", false},
      {"dot-dot component", p + u"C:\\a\\..\\q.exe", false},
      {"empty component", p + u"C:\\a\\\\q.exe", false},
      {"trailing separator", p + u"C:\\a\\", false},
      {"forbidden character", p + u"C:\\a?b\\q.exe", false},
      {"forward slash", p + u"C:\\a/b\\q.exe", false},
      {"colon in a component", p + u"C:\\a:b\\q.exe", false},
      {"control character", p + u"C:\\a\tb\\q.exe", false},
      {"C1 control character", p + u"C:\\a\u0085b\\q.exe", false},
      {"unpaired high surrogate", p + u"C:\\a" + std::u16string(1, char16_t(0xD800)) + u"\\q.exe",
       false},
      {"unpaired low surrogate", p + u"C:\\" + std::u16string(1, char16_t(0xDC00)) + u"q.exe",
       false},
      {"reserved name", p + u"C:\\CON\\q.exe", false},
      {"reserved name in any case", p + u"C:\\Apps\\nul.exe", false},
      {"reserved name before the last extension", p + u"C:\\Apps\\com7.exe", false},
      {"reserved name with spaces before its extension", p + u"C:\\Apps\\aux .exe", false},
      {"reserved name with two extensions", p + u"C:\\Apps\\con.tar.gz", true},
      {"not reserved: COM0", p + u"C:\\Apps\\com0.exe", true},
      {"not reserved: longer name", p + u"C:\\Apps\\console.exe", true},
      {"not reserved: LPT10", p + u"C:\\Apps\\lpt10.exe", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(can_drop_long_path_prefix(r.path), r.drop) << utf8(r.path);
    const std::u16string used = registration_path(r.path);
    // Exact text is compared just for dropped prefixes; a kept path can differ from its input,
    // because an unpaired surrogate comes out as U+FFFD.
    if (r.drop) {
      EXPECT_EQ(used, r.path.substr(4));
    }
    // The prefix survives exactly when it was there and may not go. For C:\q.exe both sides are
    // false, as there was no prefix to keep.
    EXPECT_EQ(used.starts_with(p), r.path.starts_with(p) && !r.drop);
  }
}

TEST(Registration, KeptPathWithUnpairedSurrogateIsWrittenWithReplacement) {
  // 0xDBFF is a high surrogate and the backslash after it is no low one, so it stands alone. That
  // also stops the prefix from being dropped.
  const std::u16string bad = u"\\\\?\\C:\\a" + std::u16string(1, char16_t(0xDBFF)) + u"\\q.exe";
  EXPECT_EQ(registration_path(bad), u"\\\\?\\C:\\a\uFFFD\\q.exe");
}

TEST(Registration, Utf8AndUtf16Conversions) {
  struct row {
    std::string utf8;
    std::u16string utf16;
  };
  // ED can't be followed by A0, so ED A0 80 gives three replacements, whereas E2 82 is a proper
  // start cut short and gives one. The literal with \xFF is split because the b would otherwise be
  // read as a further hex digit.
  const row decode[] = {
      {"plain", u"plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00e9\u20ac\U0001F600"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xE2\x82", u"\uFFFD"},                            // truncated at the end
      {"\xE2\x82x", u"\uFFFDx"},                          // truncated before a byte
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& r : decode) {
    EXPECT_EQ(web::utf8_to_utf16(r.utf8), r.utf16) << r.utf8;
  }
  EXPECT_EQ(web::utf16_to_utf8(u"\u00e9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  // A low surrogate at the start and a high one at the end have no partner, so each becomes the
  // three bytes of U+FFFD.
  EXPECT_EQ(web::utf16_to_utf8(std::u16string{char16_t(0xDC00), u'x', char16_t(0xD800)}),
            "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quenfold::shell::deep_link
