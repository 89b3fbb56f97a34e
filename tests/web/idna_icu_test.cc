#include "web/idna_icu.h"

#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include <string>

namespace quenfold::web::detail {
namespace {

const std::string kSystemSoname = "libicuuc.so." + std::to_string(U_ICU_VERSION_MAJOR_NUM);

TEST(icu_idna, loads_the_systems_newest_icu_and_converts) {
  const icu_idna icu = icu_idna::load_system();
  ASSERT_TRUE(icu.loaded());
  // The only ICU on a build machine is the one the tests are built against.
  EXPECT_EQ(icu.major(), U_ICU_VERSION_MAJOR_NUM);
  EXPECT_EQ(icu.to_ascii("B\xC3\xBC"
                         "cher.example"),
            "xn--bcher-kva.example");
  EXPECT_EQ(icu.to_ascii("a\xE2\x80\x8D"
                         "b.example"),
            std::nullopt);  // a joiner out of context
}

// A library that is missing, or that lacks the functions under the major's
// names, gives an empty converter: every conversion fails, nothing crashes.
TEST(icu_idna, missing_library_or_functions_fail_cleanly) {
  struct row {
    std::string soname;
    int major;
  };
  const row rows[] = {
      {"libicuuc.so.1", 1},
      {"libicuuc.so.no-such", U_ICU_VERSION_MAJOR_NUM},
      {kSystemSoname, U_ICU_VERSION_MAJOR_NUM + 1},  // the wrong suffix
      {"libc.so.6", U_ICU_VERSION_MAJOR_NUM},
  };
  for (const row& r : rows) {
    const icu_idna icu = icu_idna::load(r.soname, r.major);
    EXPECT_FALSE(icu.loaded()) << r.soname << " " << r.major;
    EXPECT_EQ(icu.major(), 0) << r.soname;
    EXPECT_EQ(icu.to_ascii("b\xC3\xBC"
                           "cher.example"),
              std::nullopt)
        << r.soname;
    EXPECT_EQ(icu.to_ascii("plain.example"), std::nullopt) << r.soname;
  }
}

TEST(icu_idna, a_moved_converter_keeps_working_and_leaves_an_empty_one) {
  icu_idna first = icu_idna::load(kSystemSoname, U_ICU_VERSION_MAJOR_NUM);
  ASSERT_TRUE(first.loaded());
  icu_idna second = std::move(first);
  EXPECT_FALSE(first.loaded());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_EQ(first.to_ascii("b\xC3\xBC"
                           "cher.example"),
            std::nullopt);
  EXPECT_EQ(second.to_ascii("b\xC3\xBC"
                            "cher.example"),
            "xn--bcher-kva.example");
}

}  // namespace
}  // namespace quenfold::web::detail
