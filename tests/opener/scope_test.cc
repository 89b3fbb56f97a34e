// The opener's scope entries on their own, and how the facility's
// initialisation treats a missing OS service or a malformed scope.
#include <gtest/gtest.h>

#include "program_run.h"
#include "shell/facilities/opener/scope.h"

namespace quenfold::testing {
namespace {

using shell::opener::target_kind;

// Parses scope entries from JSON and checks whether they allow a given address or path, with or
// without a named program. Each row is parsed as the only allow entry beside an empty deny list,
// so its verdict depends on nothing else. A further test combines two scopes, and the last one
// spoils the start-up options and compares the exit status and the exact error text.
struct scope_case {
  const char* what;
  nlohmann::json entry;  // one allow entry
  target_kind kind;
  std::string text;
  // Program the call asks for; nullopt, written {} in the rows, means none was named, which is not
  // the same as an empty name.
  std::optional<std::string> with;
  bool allowed;
};

TEST(OpenerScope, EntryFormsAndApplicationConditions) {
  // Leaving `app` out differs from setting it to false. The first row has no `app` and allows a
  // call that names no program, while the switched-off row refuses such a call. With true, the
  // program x is accepted; with the name "x", a call must name that program, so one without a
  // program is refused.
  const scope_case cases[] = {
      {"glob crosses '/'", {{"url", "https://*"}}, target_kind::address, "https://a/b/c", {}, true},
      {"whole text only", {{"url", "https://a"}}, target_kind::address, "https://a/", {}, false},
      {"case-sensitive", {{"url", "tel:*"}}, target_kind::address, "TEL:1", {}, false},
      {"one character", {{"url", "tel:?"}}, target_kind::address, "tel:12", {}, false},
      {"character class", {{"url", "tel:[0-9]"}}, target_kind::address, "tel:7", {}, true},
      {"no program named", {{"url", "tel:*"}}, target_kind::address, "tel:1", "x", false},
      {"null app is no program",
       {{"url", "tel:*"}, {"app", nullptr}},
       target_kind::address,
       "tel:1",
       "x",
       false},
      {"switch on, a program",
       {{"url", "tel:*"}, {"app", true}},
       target_kind::address,
       "tel:1",
       "x",
       true},
      {"switch off, no program",
       {{"url", "tel:*"}, {"app", false}},
       target_kind::address,
       "tel:1",
       {},
       false},
      {"named, same program",
       {{"url", "tel:*"}, {"app", "x"}},
       target_kind::address,
       "tel:1",
       "x",
       true},
      {"named, no program",
       {{"url", "tel:*"}, {"app", "x"}},
       target_kind::address,
       "tel:1",
       {},
       false},
      {"path entry never matches an address",
       {{"path", "*"}},
       target_kind::address,
       "tel:1",
       {},
       false},
      {"address entry never matches a path",
       {{"url", "*"}},
       target_kind::path,
       "/tmp/a",
       {},
       false},
      {"path entry", {{"path", "/tmp/*"}}, target_kind::path, "/tmp/a/b", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = shell::opener::parse_scope({{c.entry}, {}});
    // Ends the whole test at the first entry that fails to parse, because the next line
    // dereferences the result.
    ASSERT_TRUE(parsed) << parsed.error().message;
    const shell::opener::scope* scopes[] = {&*parsed};
    // Borrows the row's string, which outlives the call, and keeps an absent program as nullopt.
    const std::optional<std::string_view> with =
        c.with ? std::optional<std::string_view>(*c.with) : std::nullopt;
    EXPECT_EQ(shell::opener::scope_allows(scopes, c.kind, c.text, with), c.allowed);
  }
}

TEST(OpenerScope, DenyInAnyScopeWinsOverAllowInAnother) {
  // The first list holds allow entries and the second deny entries, so this scope can only refuse
  // and the next can only allow.
  auto own = shell::opener::parse_scope({{}, {{{"url", "https://x.example/*"}}}});
  auto group = shell::opener::parse_scope({{{{"url", "https://*"}}}, {}});
  ASSERT_TRUE(own && group);
  const shell::opener::scope* scopes[] = {&*own, &*group};
  // Both patterns match x.example, and the deny wins although it comes from the other scope.
  // y.example below matches only the allow, which shows that the deny reaches no further than its
  // own pattern.
  EXPECT_FALSE(
      shell::opener::scope_allows(scopes, target_kind::address, "https://x.example/a", {}));
  EXPECT_TRUE(shell::opener::scope_allows(scopes, target_kind::address, "https://y.example/a", {}));
}

TEST(OpenerFacility, InitialisationFailsWithoutAServiceOrWithABadScope) {
  struct init_case {
    const char* what;
    bool platform;
    // Edits the access table before start-up; null in the row that fails for want of a service
    // instead.
    std::function<void(shell::access_table&)> adjust;
    std::string message;
  };
  const std::string prefix = "could not start Quenfold: failed to initialize plugin `opener`: ";
  const init_case cases[] = {
      {"no OS service", false, nullptr, "no OS opener service was given for this platform"},
      {"entry with neither url nor path", true,
       [](shell::access_table& t) {
         // at() throws when the group is absent, so these edits rely on the table already having
         // an `opener` group.
         t.group_scopes.at("opener").allow.push_back({{"app", true}});
       },
       R"(invalid opener scope entry {"app":true}: needs exactly one of `url` and `path`)"},
      {"app of the wrong type", true,
       [](shell::access_table& t) {
         // The message lists `app` before `url`, the reverse of the order here, because
         // nlohmann::json sorts object keys by default.
         t.group_scopes.at("opener").deny.push_back({{"url", "*"}, {"app", 1}});
       },
       R"(invalid opener scope entry {"app":1,"url":"*"}: `app` must be a boolean or a )"
       "program name"},
      {"dangling scope reference", true,
       [](shell::access_table& t) { t.allowed.at("plugin:opener|open_url")[0].scope = "gone"; },
       "the scope `gone` of `plugin:opener|open_url` is not defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_options options;
    if (!c.platform)
      options.platform = nullptr;
    options.adjust_table = c.adjust;
    const auto run = run_program({}, options);
    EXPECT_EQ(run.status, 1);
    // Compares the whole error output, so an additional line would fail the test as well.
    EXPECT_EQ(run.err, prefix + c.message + "\n");
  }
}

}  // namespace
}  // namespace quenfold::testing
