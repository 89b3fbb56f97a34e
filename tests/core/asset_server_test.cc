#include <gtest/gtest.h>

#include "config/config.h"
#include "shell/core/asset_server.h"

namespace quenfold {
namespace {

constexpr std::string_view kLoadingPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Quenfold</title>"
    "<p>Loading Quenfold\xE2\x80\xA6</p>\r\n";

TEST(LocalAssets, EveryPathYieldsTheLoadingPage) {
  auto cfg = config::build_app_config();
  ASSERT_TRUE(cfg) << cfg.error().message;
  ASSERT_EQ(kLoadingPage.size(), 88u);
  const char* origin = "https://www.quenfold.com";
  for (const char* path : {"", "/", "/index.html", "/index", "/anything/else", "/a/b/", "/?q=1#f",
                           "/#top", "/%69ndex.html", "/index.html?x"}) {
    SCOPED_TRACE(path);
    const auto r = shell::serve_local_asset(*cfg, path, origin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kLoadingPage);
    ASSERT_NE(r.header("content-type"), nullptr);
    EXPECT_EQ(*r.header("Content-Type"), "text/html");
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(r.header("Content-Security-Policy"), nullptr);
    EXPECT_EQ(r.headers.size(), 2u);
  }
}

TEST(LocalAssets, MissingAssetIsA500WithThePath) {
  shell::app_config empty;
  const auto r = shell::serve_local_asset(empty, "/x%20y/", "https://a.test");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "asset not found: x y");
  EXPECT_EQ(*r.header("Content-Type"), "text/plain");
  EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "https://a.test");
}

TEST(LocalAssets, LookupOrderPrefersExactThenHtmlThenIndex) {
  shell::app_config c;
  c.assets = {{"/index.html", "root", nullptr},
              {"/docs.html", "docs page", nullptr},
              {"/docs/index.html", "docs index", nullptr},
              {"/app.js", "js", nullptr}};
  c.security.content_security_policy = "default-src 'self'";
  EXPECT_EQ(shell::serve_local_asset(c, "/docs", "o").body, "docs page");
  EXPECT_EQ(shell::serve_local_asset(c, "/docs/", "o").body, "docs page");
  EXPECT_EQ(shell::serve_local_asset(c, "/docs/index", "o").body, "docs index");
  const auto js = shell::serve_local_asset(c, "/app.js", "o");
  EXPECT_EQ(*js.header("Content-Type"), "text/javascript");
  // A configured policy applies to pages only.
  EXPECT_EQ(js.header("Content-Security-Policy"), nullptr);
  EXPECT_NE(shell::serve_local_asset(c, "/docs", "o").header("Content-Security-Policy"), nullptr);
}

}  // namespace
}  // namespace quenfold
