// The window's zoom and quit keys, the notification answers' rules and the
// downloads' free-space floor.
#include <gdk/gdk.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/gtk/download_space.h"
#include "shell/gtk/notification_permissions.h"
#include "shell/gtk/window_keys.h"

namespace quenfold::shell::gtk {
namespace {

TEST(WindowKeys, ZoomAndQuitWithControlOnly) {
  const unsigned ctrl = GDK_CONTROL_MASK;
  const unsigned shift = GDK_SHIFT_MASK;
  // An empty command means the key press is not the window's. Control has to be held, and Alt
  // together with it cancels the match. Shift is accepted for the plus sign, which needs it on
  // some layouts, but turns Control+Q into no command.
  const struct {
    unsigned key;
    unsigned mods;
    std::optional<window_key> command;
  } cases[] = {
      {GDK_KEY_plus, ctrl | shift, window_key::zoom_in},  // Shift+= on a US layout
      {GDK_KEY_equal, ctrl, window_key::zoom_in},
      {GDK_KEY_KP_Add, ctrl, window_key::zoom_in},
      {GDK_KEY_minus, ctrl, window_key::zoom_out},
      {GDK_KEY_KP_Subtract, ctrl, window_key::zoom_out},
      {GDK_KEY_0, ctrl, window_key::zoom_reset},
      {GDK_KEY_KP_0, ctrl, window_key::zoom_reset},
      {GDK_KEY_q, ctrl, window_key::quit},
      {GDK_KEY_Q, ctrl, window_key::quit},  // with Caps Lock
      {GDK_KEY_Q, ctrl | shift, std::nullopt},
      {GDK_KEY_plus, 0, std::nullopt},  // typing a plus sign
      {GDK_KEY_minus, GDK_MOD1_MASK | ctrl, std::nullopt},
      {GDK_KEY_q, GDK_MOD1_MASK, std::nullopt},
      {GDK_KEY_a, ctrl, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_key_for(c.key, c.mods), c.command) << c.key << " " << c.mods;
}

TEST(WindowKeys, ZoomStepsAlongTheLadderAndStopsAtItsEnds) {
  EXPECT_DOUBLE_EQ(next_zoom_level(1.0, 1), 1.1);
  EXPECT_DOUBLE_EQ(next_zoom_level(1.1, 1), 1.25);
  EXPECT_DOUBLE_EQ(next_zoom_level(1.0, -1), 0.9);
  EXPECT_DOUBLE_EQ(next_zoom_level(1.2, -1), 1.1);  // between steps
  EXPECT_DOUBLE_EQ(next_zoom_level(1.2, 1), 1.25);
  EXPECT_DOUBLE_EQ(next_zoom_level(3.0, 1), 3.0);
  EXPECT_DOUBLE_EQ(next_zoom_level(0.3, -1), 0.3);
  // Without a tolerance 1.1000001 would count as just above 1.1, and zooming out would land on
  // 1.1, which looks like no change at all.
  EXPECT_DOUBLE_EQ(next_zoom_level(1.1000001, -1), 1.0);  // the engine's rounding
}

TEST(NotificationOrigins, OnlyTheServiceDomainOverHttpsOnItsDefaultPort) {
  // Subdomains of any depth match whatever their letter case, but the match has to begin at a dot,
  // so evilquenfold.com fails. An empty label, a user name, another scheme or an explicit other
  // port also fails.
  const struct {
    const char* origin;
    bool may;
  } cases[] = {
      {"https://www.quenfold.com", true},
      {"https://quenfold.com", true},
      {"https://a.b.QUENFOLD.com", true},
      {"http://www.quenfold.com", false},
      {"https://www.quenfold.com:8443", false},
      {"https://evilquenfold.com", false},
      {"https://www.quenfold.com.elsewhere.example", false},
      {"https://.quenfold.com", false},
      {"https://user@quenfold.com", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notification_origin_may_ask(c.origin, "quenfold.com"), c.may) << c.origin;
  // Every host ends with an empty string, so an empty service domain must be refused outright
  // rather than match them all.
  EXPECT_FALSE(notification_origin_may_ask("https://quenfold.com", ""));
}

TEST(NotificationAnswers, ReadBackAsWrittenAndOddLinesSkipped) {
  const notification_answers answers = {{"https://www.quenfold.com", true},
                                        {"https://other.quenfold.com", false}};
  EXPECT_EQ(parse_notification_answers(format_notification_answers(answers)), answers);
  EXPECT_EQ(parse_notification_answers("allow https://a\nallow\nallow \nmaybe https://b\n"
                                       "deny https://c d\r\ndeny https://a"),
            (notification_answers{{"https://a", false}}));
}

TEST(NotificationAnswers, KeptInAPrivateFileThatSurvivesTheStore) {
  gchar* dir = g_dir_make_tmp("quenfold-notify-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string path = std::string(dir) + "/notification-permissions";
  {
    // This store is destroyed at the end of the block, so the one opened after it can know the
    // answers only from the file.
    notification_store store(path);
    EXPECT_EQ(store.answer("https://www.quenfold.com"), std::nullopt);
    ASSERT_TRUE(store.remember("https://www.quenfold.com", true));
    ASSERT_TRUE(store.remember("https://other.quenfold.com", false));
  }
  const notification_store again(path);
  EXPECT_EQ(again.answer("https://www.quenfold.com"), true);
  EXPECT_EQ(again.answer("https://other.quenfold.com"), false);
  GStatBuf info{};
  ASSERT_EQ(g_stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A folder that cannot be written fails the save, says so, and keeps the answer.
  notification_store lost(std::string(dir) + "/missing/notification-permissions");
  EXPECT_FALSE(lost.remember("https://www.quenfold.com", true));
  EXPECT_EQ(lost.answer("https://www.quenfold.com"), true);
  // The file goes first because g_rmdir removes only an empty folder.
  g_remove(path.c_str());
  g_rmdir(dir);
  g_free(dir);
}

TEST(DownloadSpace, KeepsFivePercentAtMostOneGibibyteFree) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  // A twentieth of 48 MiB is 2.4 MiB, rounded down to whole bytes. At 20 GiB the twentieth is
  // exactly 1 GiB, where the cap begins; at 4000 GiB it would be 200 GiB and the cap holds it at
  // 1.
  EXPECT_EQ(free_space_floor(48 * MiB), 48 * MiB / 20);
  EXPECT_EQ(free_space_floor(20 * GiB), GiB);
  EXPECT_EQ(free_space_floor(4000 * GiB), GiB);
  // What remains after the download is compared with the floor: 10 - 7 leaves 3 MiB, above 2.4,
  // while 10 - 8 leaves 2 and fails. Asking for 0 more bytes still fails when the space is already
  // under the floor.
  const struct {
    std::uint64_t available, size, more;
    bool fits;
  } cases[] = {
      {100 * GiB, 500 * GiB, 98 * GiB, true},
      {100 * GiB, 500 * GiB, 99 * GiB + 1, false},  // would leave less than 1 GiB
      {10 * MiB, 48 * MiB, 7 * MiB, true},
      {10 * MiB, 48 * MiB, 8 * MiB, false},  // 2.4 MiB is the floor there
      {MiB, 48 * MiB, 0, false},             // already below the floor
      {0, 0, 0, true},                       // nothing to keep on an empty file system
  };
  for (const auto& c : cases)
    EXPECT_EQ(leaves_floor(c.available, c.size, c.more), c.fits)
        << c.available << " " << c.size << " " << c.more;
}

}  // namespace
}  // namespace quenfold::shell::gtk
