/*
 * Checks the Z85 encoder on fixed byte groups, then the shape of the bridge keys that two builders
 * hold: 20 characters, each from the Z85 alphabet, and different from each other.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "shell/core/app.h"
#include "shell/core/z85.h"

namespace quenfold::shell {
namespace {

TEST(Z85, KnownAnswerAndLengthRule) {
  // The reference vector of the Z85 definition.
  const std::array<std::uint8_t, 8> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  const std::array<std::uint8_t, 4> zeros{0, 0, 0, 0};
  EXPECT_EQ(z85_encode(zeros), "00000");
  // The largest group, 4294967295, divided by 85^4 = 52200625 gives 82, so its first character is
  // `%` and not the last of the alphabet.
  const std::array<std::uint8_t, 4> ones{0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(ones), "%nSc0");
  const std::array<std::uint8_t, 3> odd{1, 2, 3};
  EXPECT_EQ(z85_encode(odd), std::nullopt);
}

TEST(BridgeKey, EachBuilderHasAFreshTwentyCharacterKey) {
  auto a = builder::create();
  auto b = builder::create();
  ASSERT_TRUE(a && b);
  for (const auto* key : {&a->bridge_key(), &b->bridge_key()}) {
    ASSERT_EQ(key->size(), 20u);
    for (const char c : *key) {
      EXPECT_NE(kZ85Alphabet.find(c), std::string_view::npos) << *key;
    }
  }
  EXPECT_NE(a->bridge_key(), b->bridge_key());
}

}  // namespace
}  // namespace quenfold::shell
