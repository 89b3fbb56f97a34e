// The text rules of the Linux backend and services that need no display.
#include <glib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/text_rules.h"
#include "shell/linux/instance_channel.h"
#include "shell/linux/process_text.h"
#include "shell/linux/scheme_registrar.h"

namespace quenfold::shell::gtk {
namespace {

// The list is read in order and the first usable entry wins. Its codeset (after the dot) and
// modifier (after the @) are dropped and underscores become hyphens, so "de_AT.UTF-8@euro" gives
// "de-AT".
TEST(LanguageTag, FirstUsableLocaleBecomesATagElseEnUs) {
  const struct {
    std::vector<std::string_view> locales;
    std::string tag;
  } cases[] = {
      {{"de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "C.UTF-8", "C"}, "de-CH"},
      {{"de_AT.UTF-8@euro", "de_AT", "de", "C"}, "de-AT"},
      {{"C.UTF-8", "C", "POSIX", "fr"}, "fr"},
      {{"sr_RS@latin"}, "sr-RS"},
      {{"EN_gb"}, "en-GB"},            // the case of a hand-written LANG
      {{"zh_Hant_TW"}, "zh-Hant-TW"},  // only a two-letter region is upper case
      {{"C.UTF-8", "C"}, "en-US"},     // LANG=C.UTF-8
      {{"POSIX"}, "en-US"},
      {{"C", "POSIX"}, "en-US"},
      {{"_US", "1x", "de DE", "en_US"}, "en-US"},  // no tag can start or hold these
      {{}, "en-US"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(language_tag_from_locales(c.locales), c.tag) << c.locales.size();
}

TEST(SpellingLanguages, EveryUsableLocaleOnceInOrder) {
  // "de_CH.UTF-8" and "de_CH" are the same once the codeset is dropped, so the second adds
  // nothing. The underscore stays here, unlike in a language tag.
  const std::vector<std::string_view> glib = {"de_CH.UTF-8", "de_CH",   "de.UTF-8", "de",
                                              "en_US",       "C.UTF-8", "C"};
  EXPECT_EQ(spelling_languages_from_locales(glib),
            (std::vector<std::string>{"de_CH", "de", "en_US"}));
  // There is no fallback to "en-US" here: a list with nothing usable gives no languages at all.
  const std::vector<std::string_view> none = {"C.UTF-8", "C", "POSIX"};
  EXPECT_EQ(spelling_languages_from_locales(none), std::vector<std::string>{});
}

// Everything after the last marker must be digits and fit 32 bits: 4294967295 is the largest value
// taken, and one trailing letter or an empty rest gives no time.
TEST(StartupId, TimestampIsTheDigitsAfterTheLastTimeMarker) {
  const struct {
    std::string_view id;
    std::optional<std::uint32_t> time;
  } cases[] = {
      {"host-1234-0-quenfold_TIME98765", 98765u},
      {"a_TIME1_TIME42", 42u},
      {"_TIME4294967295", 4294967295u},
      {"_TIME4294967296", std::nullopt},  // does not fit an X server time
      {"_TIME12x", std::nullopt},
      {"_TIME", std::nullopt},
      {"wayland-token-without-time", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(timestamp_in_startup_id(c.id), c.time) << c.id;
}

// The query and the fragment stay in the result, and no slash is added when the address has none.
// Without an authority only the scheme and its colon are removed.
TEST(SchemeAddress, PathIsEverythingAfterTheAuthority) {
  EXPECT_EQ(path_after_authority("quenfold-app://localhost/a/b?q=1#f"), "/a/b?q=1#f");
  EXPECT_EQ(path_after_authority("quenfold-app://localhost?q"), "?q");
  EXPECT_EQ(path_after_authority("quenfold-app://localhost"), "");
  EXPECT_EQ(path_after_authority("quenfold-app:/x"), "/x");
}

TEST(DataFolder, IsTheIdentifierUnderTheDataHome) {
  EXPECT_EQ(engine_data_folder("/home/u/.local/share", "com.quenfold.desktop"),
            "/home/u/.local/share/com.quenfold.desktop");
  // A trailing slash on the data home is not doubled.
  EXPECT_EQ(engine_data_folder("/data/", "id"), "/data/id");
}

}  // namespace
}  // namespace quenfold::shell::gtk

namespace quenfold::shell::linux_os {
namespace {

TEST(ProcessText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(utf8_with_replacement("plain"), "plain");
  EXPECT_EQ(utf8_with_replacement("caf\xc3\xa9"), "caf\xc3\xa9");
  // The literal is split because a hex escape takes in every hex digit that follows, so an unsplit
  // "\xffb" would be read as one escape.
  EXPECT_EQ(utf8_with_replacement("a\xff"
                                  "b"),
            "a\xef\xbf\xbd"
            "b");
  // The array ends in a null pointer as the argv of main does, and the count of 2 leaves that out.
  const char* argv[] = {"/usr/bin/quenfold", "quenfold://x?code=\xfe", nullptr};
  EXPECT_EQ(utf8_arguments(2, argv),
            (std::vector<std::string>{"/usr/bin/quenfold", "quenfold://x?code=\xef\xbf\xbd"}));
}

TEST(ApplicationPath, FollowsTheIdentifier) {
  EXPECT_EQ(application_object_path("com.quenfold.desktop"), "/com/quenfold/desktop");
  // A D-Bus object path allows only letters, digits and underscores between its slashes, so the
  // hyphen is replaced.
  EXPECT_EQ(application_object_path("com.my-host.desktop"), "/com/my_host/desktop");
}

// What a launcher does with the Exec line: read the entry's value, expand the
// field codes (%% to %, %u to the quoted address) and split it like a shell.
std::vector<std::string> launch_argv(const std::string& entry, const std::string& address) {
  GKeyFile* file = g_key_file_new();
  // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this function
  // has to return one.
  EXPECT_TRUE(
      g_key_file_load_from_data(file, entry.c_str(), entry.size(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(file);
  std::string expanded;
  // A missing Exec key gives a null pointer; the loop is then skipped and the text stays empty.
  for (const char* p = exec; p != nullptr && *p != '\0'; ++p) {
    if (*p == '%' && p[1] == '%') {
      expanded += '%';
      ++p;
    } else if (*p == '%' && p[1] == 'u') {
      // Quoting keeps the address one argument through the split below, whatever spaces or quotes
      // it holds.
      gchar* quoted = g_shell_quote(address.c_str());
      expanded += quoted;
      g_free(quoted);
      ++p;
    } else {
      expanded += *p;
    }
  }
  g_free(exec);
  gchar** argv = nullptr;
  std::vector<std::string> out;
  // The split undoes the shell quoting, the last layer. It fails on empty text or an unclosed
  // quote, and the returned list is then empty, which no expected argument list equals.
  if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
    for (gchar** a = argv; *a != nullptr; ++a)
      out.emplace_back(*a);
    g_strfreev(argv);
  }
  return out;
}

TEST(DesktopEntry, ExecQuotesThePathOnlyWhereTheRulesRequireIt) {
  // The value as written in the entry (string escapes included).
  const struct {
    std::string_view path;
    // Two layers of escaping add up. A backslash is doubled for the quoted argument and each of
    // those again for the entry's string, so one becomes four; a double quote gets one backslash,
    // written as two. A percent sign is doubled but does not call for quotes by itself.
    std::string_view exec;
  } cases[] = {
      {"/usr/bin/quenfold", R"(/usr/bin/quenfold %u)"},
      {"/opt/q-1.2_x+y,z@w=v/[a]/{b}/!c:d/quenfold",
       R"(/opt/q-1.2_x+y,z@w=v/[a]/{b}/!c:d/quenfold %u)"},
      {"/opt/100%/q", R"(/opt/100%%/q %u)"},
      {"/home/\xc3\xa9l\xc3\xa8ve/q", "/home/\xc3\xa9l\xc3\xa8ve/q %u"},
      {"/opt/My Apps/quenfold", R"("/opt/My Apps/quenfold" %u)"},
      {"/opt/tab\there/q", R"("/opt/tab\there/q" %u)"},
      {"/opt/line\nbreak/q", R"("/opt/line\nbreak/q" %u)"},
      {"/opt/it's/q", R"("/opt/it's/q" %u)"},
      {"/opt/a>b<c~d|e&f;g*h?i#j(k)l/q", R"("/opt/a>b<c~d|e&f;g*h?i#j(k)l/q" %u)"},
      {"/opt/a\"b/q", R"("/opt/a\\"b/q" %u)"},
      {"/opt/$HOME/`x`/q", R"("/opt/\\$HOME/\\`x\\`/q" %u)"},
      {"/opt/back\\slash/q", R"("/opt/back\\\\slash/q" %u)"},
      {"/opt/50% off/q", R"("/opt/50%% off/q" %u)"},
      {"", R"("" %u)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exec_value_for(c.path), c.exec) << c.path;
}

TEST(DesktopEntry, ExecStartsThisExecutableWithTheAddressAsOnlyArgument) {
  // Each of the space, the quotes, the semicolon and the command substitutions would split or
  // change the argument if one layer of quoting were missed.
  const std::string address = "quenfold://x?code=a b\"c';rm -rf ~`$(x)`";
  for (const std::string path : {
           "/usr/bin/quenfold",
           "/opt/My Apps/quenfold",
           "/opt/100%/q",
           "/tmp/100%/q\"uote'd/$HOME/`cmd`/back\\slash/q",
           "/tmp/line\nbreak\tand tab/q",
           "/opt/[a]=b/q",
       }) {
    const auto entry = desktop_entry_for("quenfold", "com.quenfold.desktop", "Quenfold", path);
    ASSERT_TRUE(entry) << path;
    // Exactly two arguments must come back, byte for byte: the path as it was given, then the
    // address.
    EXPECT_EQ(launch_argv(*entry, address), (std::vector<std::string>{path, address})) << *entry;
    const auto alias = launch_alias_for("com.quenfold.desktop", "Quenfold", path);
    ASSERT_TRUE(alias) << path;
    EXPECT_EQ(launch_argv(*alias, address), (std::vector<std::string>{path, address})) << *alias;
  }
}

TEST(DesktopEntry, NamesTheSchemeAndRefusesUnwritablePaths) {
  const auto entry = desktop_entry_for("quenfold", "com.quenfold.desktop", "Quenfold", "/q");
  ASSERT_TRUE(entry);
  // The line breaks around the text make it match a whole line, so a longer key or value cannot
  // pass.
  EXPECT_NE(entry->find("\nMimeType=x-scheme-handler/quenfold;\n"), std::string::npos);
  EXPECT_NE(entry->find("\nComment=URL:com.quenfold.desktop protocol\n"), std::string::npos);
  // The window's own entry: its icon and class, and a start-up token.
  for (const char* key : {"\nIcon=com.quenfold.desktop\n", "\nStartupNotify=true\n",
                          "\nStartupWMClass=com.quenfold.desktop\n"})
    EXPECT_NE(entry->find(key), std::string::npos) << key;
  // The launch alias handles no scheme.
  const auto alias = launch_alias_for("com.quenfold.desktop", "Quenfold", "/q");
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->find("MimeType"), std::string::npos) << *alias;
  EXPECT_NE(alias->find("\nStartupNotify=true\n"), std::string::npos) << *alias;
  // A bell character has no escape in a key file, unlike the tab and line break written as \t and
  // \n in the table above, so there is no value for such a path.
  EXPECT_FALSE(exec_value_for("/tmp/bell\x07/q"));
  // The refusal carries through to the whole entry: no entry is made with a missing or altered
  // Exec line.
  EXPECT_FALSE(desktop_entry_for("quenfold", "id", "Quenfold", "/tmp/esc\x1b/q"));
}

}  // namespace
}  // namespace quenfold::shell::linux_os
