#include <gtest/gtest.h>

#include "config/config.h"

namespace quenfold {
namespace {

TEST(Configuration, DerivedNamesAndSettings) {
  auto cfg = config::build_app_config();
  ASSERT_TRUE(cfg) << cfg.error().message;
  EXPECT_EQ(cfg->product_name, "Quenfold");
  EXPECT_EQ(cfg->identifier, "com.quenfold.desktop");
  EXPECT_EQ(config::start_address(), "https://www.quenfold.com/?app=desktop");
  EXPECT_EQ(cfg->package.version, (shell::semver{1, 1, 0, "", ""}));
  EXPECT_EQ(cfg->package.description, "Quenfold desktop app");
  EXPECT_EQ(cfg->package.short_name, "quenfold");
  EXPECT_EQ(cfg->settings_for("deep-link"),
            nlohmann::json::parse(R"({"desktop":{"schemes":["quenfold"]}})"));
  EXPECT_TRUE(cfg->settings_for("opener").is_null());
  EXPECT_FALSE(cfg->security.content_security_policy.has_value());
  EXPECT_FALSE(cfg->security.freeze_prototype);
  ASSERT_EQ(cfg->assets.size(), 1u);
}

TEST(Configuration, SemverParsing) {
  struct c {
    const char* text;
    bool ok;
  };
  for (const auto& [text, ok] :
       {c{"1.1.0", true}, c{"10.20.30-rc.1+build.5", true}, c{"1.1", false}, c{"01.1.0", false},
        c{"1.1.0-", false}, c{"1.1.0+a..b", false}, c{"a.b.c", false}, c{"1.1.0.0", false}}) {
    EXPECT_EQ(shell::semver::parse(text).has_value(), ok) << text;
  }
  const auto v = shell::semver::parse("10.20.30-rc.1+build.5");
  EXPECT_EQ(v->pre_release, "rc.1");
  EXPECT_EQ(v->build, "build.5");
}

}  // namespace
}  // namespace quenfold
