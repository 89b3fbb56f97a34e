// Calls from simulated documents through the real bridge dispatch: the key,
// the origin the engine attests, the window, the command name, and then the
// opener's own checks of open_url.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "config/config.h"
#include "page/page.h"
#include "program_run.h"
#include "shell/facilities/opener/link_rule.h"
#include "temp_tree.h"

namespace quenfold::testing {
namespace {

// Names of this kind have the form plugin:group|command. Refusals by the policy quote the name
// whole, later ones just the command.
constexpr const char* kOpenUrl = "plugin:opener|open_url";
const bridge_reply kNull{true, "null"};

bridge_reply refused(const std::string& message) {
  return {false, message};
}
// The policy's own answer, quoting the name as sent. A refusal with different wording therefore
// shows that the call got past the policy.
bridge_reply not_allowed(const std::string& name) {
  return refused("Command " + name + " not allowed by ACL");
}

struct policy_case {
  const char* what;
  bridge_call call;
  std::optional<bridge_reply> expected;  // nullopt: no answer at all
};

// Makes the cases' calls in one run of the program and checks each answer.
run_result expect_replies(std::span<const policy_case> cases, const run_options& options) {
  std::vector<bridge_call> calls;
  calls.reserve(cases.size());
  for (const auto& c : cases)
    calls.push_back(c.call);
  auto run = run_program(calls, options);
  EXPECT_EQ(run.status, 0) << run.err;
  if (run.status != 0 || run.replies.size() != cases.size())
    return run;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(run.replies[i], cases[i].expected);
  }
  return run;
}

std::string domain() {
  return std::string(config::service_domain());
}

// With an admitted origin this call is granted: main window, an address within the scope and the
// default key. Cases change one part of it, so a refusal can be put down to that part.
bridge_call open_from(std::string origin, std::string window = "main",
                      std::string url = "https://example.org/page?q=1") {
  bridge_call c;
  c.window = std::move(window);
  c.origin = std::move(origin);
  c.name = kOpenUrl;
  c.args = {{"url", std::move(url)}};
  return c;
}

bridge_call named(std::string origin, std::string name) {
  bridge_call c = open_from(std::move(origin));
  c.name = std::move(name);
  return c;
}

bridge_call with_key(key_kind key) {
  bridge_call c = open_from(www_origin());
  c.key = key;
  return c;
}

bridge_call open_args(nlohmann::json args) {
  bridge_call c = open_from(www_origin());
  c.args = std::move(args);
  return c;
}

TEST(CommandPolicy, OriginWindowAndNameDecideBeforeAnythingRuns) {
  const std::string www = www_origin();
  const std::string bare = bare_origin();
  const std::string local = local_origin();
  const std::string d = domain();
  bridge_call claims_service = open_from("https://attacker.example.net");
  // A page can write what it likes into its message. The service origin is claimed once beside the
  // arguments and once within them, and neither may replace the origin the engine attests.
  claims_service.extra = {{"origin", www}};
  claims_service.args["origin"] = www;

  // Scheme, host and port must match together: www with :443 is the same origin as without, but
  // :8443, plain http or a longer host makes another. The window label counts as well. Names
  // without the plugin: part go a different way: from the loading page they pass the policy, even
  // in the other window, and fail because no such command exists, whereas a service page is
  // refused. A wrong key or an unreadable body gets no answer at all, not a refusal.
  const std::vector<policy_case> cases = {
      {"www host over https", open_from(www), kNull},
      {"bare domain over https", open_from(bare), kNull},
      {"loading page", open_from(local), kNull},
      {"default port written out", open_from(www + ":443"), kNull},
      {"another subdomain", open_from("https://app." + d), not_allowed(kOpenUrl)},
      {"www host over plain http", open_from("http://www." + d), not_allowed(kOpenUrl)},
      {"bare domain over plain http", open_from("http://" + d), not_allowed(kOpenUrl)},
      {"www host on another port", open_from(www + ":8443"), not_allowed(kOpenUrl)},
      {"bare domain on another port", open_from(bare + ":444"), not_allowed(kOpenUrl)},
      {"domain only as a suffix", open_from("https://www." + d + ".example.net"),
       not_allowed(kOpenUrl)},
      {"domain without a dot before it", open_from("https://evil" + d), not_allowed(kOpenUrl)},
      {"opaque origin", open_from("null"), not_allowed(kOpenUrl)},
      {"frame of another site in main", open_from("https://widgets.example.net"),
       not_allowed(kOpenUrl)},
      {"message body claims the service origin", claims_service, not_allowed(kOpenUrl)},
      {"service page in a window not labelled main", open_from(www, kOtherWindow),
       not_allowed(kOpenUrl)},
      {"loading page in a window not labelled main", open_from(local, kOtherWindow),
       not_allowed(kOpenUrl)},
      {"open_path of the opener", named(www, "plugin:opener|open_path"),
       not_allowed("plugin:opener|open_path")},
      {"get_current of deep-link", named(www, "plugin:deep-link|get_current"),
       not_allowed("plugin:deep-link|get_current")},
      {"toggle_maximize of window", named(www, "plugin:window|toggle_maximize"),
       not_allowed("plugin:window|toggle_maximize")},
      {"a group that does not exist", named(www, "plugin:nosuch|open_url"),
       not_allowed("plugin:nosuch|open_url")},
      {"granted name with a second bar", named(www, "plugin:opener|open_url|x"),
       not_allowed("plugin:opener|open_url|x")},
      {"plain name from a service page", named(www, "open_url"), not_allowed("open_url")},
      {"plain name from the loading page", named(local, "open_url"),
       refused("Command open_url not found")},
      {"plain name from the loading page, other window", named(local, "greet"),
       refused("Command greet not found")},
      {"altered key", with_key(key_kind::altered), std::nullopt},
      {"no key", with_key(key_kind::missing), std::nullopt},
      {"body that is not JSON", with_key(key_kind::not_json), std::nullopt},
  };

  expect_replies(cases, {});
}

TEST(CommandPolicy, LinkRuleRunsAfterTheBridgeAndBeforeTheIntegrationScript) {
  const auto run = run_program({}, {});
  ASSERT_EQ(run.status, 0) << run.err;
  // Fixes the number of scripts as well as their order, and stops the test before the indexing
  // below if one is absent.
  ASSERT_EQ(run.main_scripts.size(), 3u);
  EXPECT_NE(run.main_scripts[0].find("__QUENFOLD_BRIDGE__"), std::string::npos);
  EXPECT_EQ(run.main_scripts[1], shell::opener::link_rule_script());
  EXPECT_EQ(run.main_scripts[2], page::integration_script());
}

// `text` of `N - 1` characters, NULs included.
template <std::size_t N>
std::string with_nul(const char (&text)[N]) {
  // N counts the literal's closing NUL, so "tel:123\0" has N = 9 and gives 8 characters. Building
  // from the pointer alone would stop at the first NUL and lose the very character under test.
  return std::string(text, N - 1);
}

TEST(OpenUrl, LoneSurrogatesInTheArgumentsAreInvalidArgs) {
  // JSON.stringify writes a lone UTF-16 surrogate as an escape: valid JSON,
  // but no text. The call is answered; nothing is opened.
  auto platform = std::make_shared<recording_platform>();
  // The arguments travel as JSON text here, so the escapes reach the program's parser unread.
  const auto raw = [](std::string args) {
    bridge_call c = open_from(www_origin());
    c.raw_args = std::move(args);
    return c;
  };
  const auto invalid = [](const std::string& arg, const std::string& unit) {
    return refused("invalid args `" + arg + "` for command `open_url`: lone surrogate U+" + unit +
                   " in a string");
  };
  // The policy comes before the arguments are examined, so this call gets the policy's refusal and
  // no word of the surrogate.
  bridge_call not_granted = raw(R"({"path":"\ud800"})");
  not_granted.name = "plugin:opener|open_path";
  const std::vector<policy_case> cases = {
      {"in the address", raw(R"({"url":"https://example.org/\ud800"})"), invalid("url", "D800")},
      {"a low one after a pair, in `with`",
       raw(R"({"url":"https://example.org/","with":"\uD83D\uDE00\udc00"})"),
       invalid("with", "DC00")},
      {"deep in an unknown argument",
       raw(R"({"url":"https://example.org/","x":[{"y":["\ud800"]}]})"), invalid("x", "D800")},
      {"in an argument's name", raw(R"({"\udbff":1})"), invalid("\xEF\xBF\xBD", "DBFF")},
      {"arguments that are one", raw(R"("\ud800")"), invalid("args", "D800")},
      {"a command the policy refuses", not_granted, not_allowed("plugin:opener|open_path")},
      {"a pair and an escaped backslash are text",
       raw(R"({"url":"https://example.org/\ud83d\ude00\\ud800"})"), kNull},
  };
  expect_replies(cases, {platform, nullptr});
  // One address for seven calls. The pair has become the four UTF-8 bytes of U+1F600, and the
  // escaped backslash a single one.
  EXPECT_EQ(platform->opened(),
            std::vector<std::string>{"https://example.org/\xF0\x9F\x98\x80\\ud800"});
}

TEST(OpenUrl, ArgumentsAndOpenScope) {
  const bridge_reply kNulRefusal = refused(
      "invalid args `url` for command `open_url`: the address contains a NUL character and "
      "cannot be opened as written");
  auto platform = std::make_shared<recording_platform>();
  platform->fail_open("tel:0", "No application is associated (os error 1155)");
  // Valid JSON of 100000 nested arrays, deep enough to threaten the stack of code that recurses
  // once per level. Being an array, it has no url and gets the ordinary missing-key answer.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  bridge_call deeply_nested = open_from(www_origin());
  deeply_nested.raw_args = deep;

  const std::vector<policy_case> cases = {
      {"https", open_args({{"url", "https://example.org/a?b=1#c"}}), kNull},
      {"http", open_args({{"url", "http://example.org/"}}), kNull},
      {"mailto with a query",
       open_args({{"url", "mailto:someone@example.org?subject=Hi%20there&body=a+b"}}), kNull},
      {"tel", open_args({{"url", "tel:+1-555-0100"}}), kNull},
      {"not normalised, passed as written", open_args({{"url", "https://example.org/a b"}}), kNull},
      {"null `with` is no program", open_args({{"url", "tel:123"}, {"with", nullptr}}), kNull},
      {"ftp", open_args({{"url", "ftp://files.example.org/a"}}),
       refused("Not allowed to open url ftp://files.example.org/a")},
      {"file", open_args({{"url", "file:///etc/passwd"}}),
       refused("Not allowed to open url file:///etc/passwd")},
      {"upper-case scheme", open_args({{"url", "HTTPS://example.org/"}}),
       refused("Not allowed to open url HTTPS://example.org/")},
      {"mixed-case mailto", open_args({{"url", "Mailto:someone@example.org"}}),
       refused("Not allowed to open url Mailto:someone@example.org")},
      {"javascript", open_args({{"url", "javascript:alert(1)"}}),
       refused("Not allowed to open url javascript:alert(1)")},
      {"a named program", open_args({{"url", "https://example.org/"}, {"with", "viewer"}}),
       refused("Not allowed to open url https://example.org/ with viewer")},
      {"an empty program name", open_args({{"url", "tel:1"}, {"with", ""}}),
       refused("Not allowed to open url tel:1 with ")},
      {"missing url", open_args(nlohmann::json::object()),
       refused("invalid args `url` for command `open_url`: command open_url missing required "
               "key url")},
      {"url of the wrong type", open_args({{"url", 42}}),
       refused("invalid args `url` for command `open_url`: invalid type: number, expected a "
               "string")},
      {"null url", open_args({{"url", nullptr}}),
       refused("invalid args `url` for command `open_url`: invalid type: null, expected a "
               "string")},
      {"with of the wrong type", open_args({{"url", "https://example.org/"}, {"with", true}}),
       refused("invalid args `with` for command `open_url`: invalid type: boolean, expected a "
               "string")},
      {"arguments not an object", open_args(nlohmann::json::array({"https://example.org/"})),
       refused("invalid args `url` for command `open_url`: command open_url missing required "
               "key url")},
      {"deeply nested arguments", deeply_nested,
       refused("invalid args `url` for command `open_url`: command open_url missing required "
               "key url")},
      {"the system refuses", open_args({{"url", "tel:0"}}),
       refused("No application is associated (os error 1155)")},
      // Launched as C text these would open only what precedes the NUL.
      {"a NUL inside an admitted address", open_args({{"url", with_nul("https://a.example/\0x")}}),
       kNulRefusal},
      {"a NUL before a scheme the scope refuses",
       open_args({{"url", with_nul("https://a.example/\0javascript:alert(1)")}}), kNulRefusal},
      {"a NUL at the end", open_args({{"url", with_nul("tel:123\0")}}), kNulRefusal},
      {"only a NUL", open_args({{"url", with_nul("\0")}}), kNulRefusal},
  };

  const auto run = expect_replies(cases, {platform, nullptr});

  // Exactly the admitted addresses reached the OS, unchanged, each on a
  // worker thread.
  std::vector<std::string> opened = platform->opened();
  // The opens happen on worker threads, so their order isn't fixed; sorting makes the lists
  // comparable.
  std::sort(opened.begin(), opened.end());
  // Written in byte order, since this list isn't sorted. tel:0 belongs here because the platform
  // was asked before it refused: six granted calls and this one make seven.
  std::vector<std::string> expected{"http://example.org/",
                                    "https://example.org/a b",
                                    "https://example.org/a?b=1#c",
                                    "mailto:someone@example.org?subject=Hi%20there&body=a+b",
                                    "tel:+1-555-0100",
                                    "tel:0",
                                    "tel:123"};
  EXPECT_EQ(opened, expected);
  // An open made on the main thread could hold up its loop while the system answers.
  for (const auto& id : platform->threads())
    EXPECT_NE(id, run.main_thread);
}

// Refusals that the program's own table cannot produce, reached by granting
// more in a test table.
TEST(CommandPolicy, GrantedNamesWithoutAGroupOrCommandAndScopeForms) {
  const temp_tree tree;
  const auto spaced = tree.file("a b.txt");
  auto platform = std::make_shared<recording_platform>();
  // Matches what lies under the root but not the root itself, which has no slash after it; one
  // case below asks for each.
  const std::string path_pattern = utf8(tree.root() / "*");
  const run_options options{
      platform, [&](shell::access_table& table) {
        // A copy, made before the www entry gets its scope below, so the three names added here
        // are granted without that scope.
        const auto entries = table.allowed.at(kOpenUrl);
        table.allowed.emplace("plugin:ghost|run", entries);
        table.allowed.emplace("plugin:opener|nosuch", entries);
        table.allowed.emplace("plugin:opener|open_path", entries);
        // The www entry of open_url gains a command scope.
        auto& open = table.allowed.at(kOpenUrl);
        // Entry 1 is the www one. The bare domain's entry stays without a command scope, so the
        // two origins can be compared.
        open[1].scope = "phone";
        // The first list allows tel: with the program dialer and sms: with app switched on; the
        // second denies numbers that start with 900.
        table.command_scopes.emplace(
            "phone", shell::scope_lists{
                         {{{"url", "tel:*"}, {"app", "dialer"}}, {{"url", "sms:*"}, {"app", true}}},
                         {{{"url", "tel:900*"}}}});
        auto& group = table.group_scopes.at("opener");
        // The address denied here would otherwise pass, as the group's scope admits https
        // addresses.
        group.deny.push_back({{"url", "https://blocked.example.org/*"}});
        group.allow.push_back({{"path", path_pattern}});
      }};
  auto call = [](std::string origin, std::string name, nlohmann::json args) {
    bridge_call c = named(std::move(origin), std::move(name));
    c.args = std::move(args);
    return c;
  };
  const std::string www = www_origin();
  const std::string path_cmd = "plugin:opener|open_path";

  // Compare tel:9001 from the two origins: from www the command scope's tel:900* denies it,
  // although the group admits tel: addresses; from the bare domain that scope doesn't apply and
  // the call is granted. Likewise dialer passes the scope and fails one step later, because named
  // programs aren't supported, while other is refused by the scope. Names without a group or
  // command behind them pass the policy and fail at the lookup, each with its own message.
  const std::vector<policy_case> cases = {
      {"granted name, group missing", named(www, "plugin:ghost|run"),
       refused("plugin ghost not found")},
      {"granted group, command missing", named(www, "plugin:opener|nosuch"),
       refused("Command nosuch not found")},
      {"open_path inside the path scope", call(www, path_cmd, {{"path", utf8(spaced)}}), kNull},
      {"open_path outside the path scope", call(www, path_cmd, {{"path", utf8(tree.root())}}),
       refused("Not allowed to open path " + utf8(tree.root()))},
      {"open_path without a path", call(www, path_cmd, nlohmann::json::object()),
       refused("invalid args `path` for command `open_path`: command open_path missing "
               "required key path")},
      {"group deny list wins over the allow list",
       call(www, kOpenUrl, {{"url", "https://blocked.example.org/x"}}),
       refused("Not allowed to open url https://blocked.example.org/x")},
      {"command deny list wins over the group allow list",
       call(www, kOpenUrl, {{"url", "tel:9001"}}), refused("Not allowed to open url tel:9001")},
      {"command scope only where its entry admitted the call",
       call(bare_origin(), kOpenUrl, {{"url", "tel:9001"}}), kNull},
      {"named program of the command scope",
       call(www, kOpenUrl, {{"url", "tel:1"}, {"with", "dialer"}}),
       refused("opening with a named program is not supported: dialer")},
      {"another program than the named one",
       call(www, kOpenUrl, {{"url", "tel:1"}, {"with", "other"}}),
       refused("Not allowed to open url tel:1 with other")},
      {"switched-on entry without a program", call(www, kOpenUrl, {{"url", "sms:1"}}), kNull},
  };

  expect_replies(cases, options);
  std::string generic = utf8(spaced.generic_string());
  const std::string file_address = std::string(generic.starts_with('/') ? "file://" : "file:///") +
                                   generic.replace(generic.find(' '), 1, "%20");
  std::vector<std::string> opened = platform->opened();
  std::sort(opened.begin(), opened.end());
  // Three calls reach the platform: open_path for the file, sms:1, and tel:9001 from the bare
  // domain. The refused ones leave nothing behind.
  std::vector<std::string> expected{file_address, "sms:1", "tel:9001"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
}

}  // namespace
}  // namespace quenfold::testing
