// The Linux window's download names, without a display.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/gtk/download_names.h"

namespace quenfold::shell::gtk {
namespace {

// Only the part after the last slash or backslash counts, and its leading dots go: "../../.bashrc"
// gives "bashrc". When nothing is left, the name is "download".
TEST(Downloads, FileNamesStayInsideTheFolder) {
  // The limit of 200 bytes counts from the front, so the last row loses its ".bin" too.
  const struct {
    std::string suggested;
    std::string name;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"a/b\\c.txt", "c.txt"},
      {"..", "download"},
      {"", "download"},
      {"line\nbreak.txt", "line_break.txt"},
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
      {std::string(250, 'x') + ".bin", std::string(200, 'x')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(safe_file_name(c.suggested), c.name) << c.suggested;
  // A long name of multi-byte characters is cut between characters.
  std::string wide;
  for (int i = 0; i < 120; ++i)
    wide += "\xc3\xa4";  // two bytes each
  // 240 bytes go in and 200 stay, which is 100 whole characters.
  EXPECT_EQ(safe_file_name(wide).size(), 200U);
}

TEST(Downloads, AnExistingFileIsNeverTheDestination) {
  std::set<std::string> present = {"/d/report.pdf", "/d/report (1).pdf", "/d/notes"};
  const auto taken = [&present](const std::string& p) { return present.contains(p); };
  // The plain name and "(1)" are both taken, so "(2)" is the first free one.
  EXPECT_EQ(unused_path("/d", "report.pdf", taken), "/d/report (2).pdf");
  EXPECT_EQ(unused_path("/d/", "notes", taken), "/d/notes (1)");
  EXPECT_EQ(unused_path("/d", "new.tar.gz", taken), "/d/new.tar.gz");
  present.insert("/d/new.tar.gz");
  // The number goes before the last dot only, so ".tar" stays in the stem.
  EXPECT_EQ(unused_path("/d", "new.tar.gz", taken), "/d/new.tar (1).gz");
}

}  // namespace
}  // namespace quenfold::shell::gtk
