// Malformed bridge calls through the whole program (start-up routine,
// configuration, access table, opener facility) on the headless backend:
// bodies that are not JSON or do not carry the key get no answer; wrong
// types, unknown members, huge and deeply nested bodies get their refusal or
// their answer, and the program ends normally afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program_run.h"
#include "shell/core/bridge_limits.h"

namespace quenfold::testing {
namespace {

// Sends hand-written bodies through one program per test, then compares each reply with its row
// and the opened addresses with a list. The name and arguments are pasted in as raw JSON, so a
// name must bring its own quotes and a row can put a wrong type in either place. expect_answers()
// runs all rows in the same program, so a malformed body must leave the others' answers intact.
std::string call(const std::string& name, const std::string& args) {
  return R"({"key":"$KEY","name":)" + name + R"(,"args":)" + args + "}";
}
// Arguments stay raw: {"url":1} arrives as a number, not as text.
std::string open_url(const std::string& args) {
  return call(R"("plugin:opener|open_url")", args);
}
// Refusal of one argument, used both for a wrong type and for a missing key.
bridge_reply invalid(const std::string& arg, const std::string& reason) {
  return {false, "invalid args `" + arg + "` for command `open_url`: " + reason};
}

struct edge {
  const char* what;
  std::string body;
  std::optional<bridge_reply> expected;  // nullopt: no answer
};

const bridge_reply kDone{true, "null"};
// One refusal covers a name that is absent, a number or an array, however deeply that array is
// nested.
const bridge_reply kNoName{false, "invalid bridge call: `name` must be a string"};

// Runs the calls in one program and checks every answer and what was opened.
void expect_answers(const std::vector<edge>& edges, const std::vector<std::string>& opened) {
  std::vector<bridge_call> calls;
  calls.reserve(edges.size());
  for (const auto& e : edges) {
    bridge_call c;
    c.origin = www_origin();
    // The text goes in as the raw body, since many rows could not be expressed as a name with
    // arguments.
    c.raw_body = e.body;
    calls.push_back(std::move(c));
  }
  // Kept in a variable because the platform it holds is asked afterwards what was opened.
  const run_options options;
  const auto run = run_program(calls, options);
  ASSERT_EQ(run.status, 0) << run.err;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    SCOPED_TRACE(edges[i].what);
    // Both sides are optional, so an unexpected answer to a row with nullopt fails just as a
    // missing answer does elsewhere.
    EXPECT_EQ(run.replies[i], edges[i].expected);
  }
  // Large calls are read on a worker, so they may run in another order.
  auto got = options.platform->opened();
  // A sorted copy is compared, so order is ignored but an address opened twice still shows up.
  auto want = opened;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// Small enough to run under valgrind as well (see CMakeLists.txt).
TEST(BridgeEdges, MalformedCallsGetTheirRefusalOrNoAnswer) {
  expect_answers(
      {
          {"empty body", "", std::nullopt},
          {"truncated JSON", R"({"key":"$KEY","name":"plugin:opener|open_url")", std::nullopt},
          {"a JSON array", R"(["$KEY","plugin:opener|open_url"])", std::nullopt},
          {"a JSON string", R"("$KEY")", std::nullopt},
          {"invalid UTF-8 inside a string", open_url("{\"url\":\"https://a.example/\xFF\"}"),
           std::nullopt},
          {"a lone surrogate escape", open_url(R"({"url":"https://a.example/\ud800"})"),
           invalid("url", "lone surrogate U+D800 in a string")},
          {"key as a number", R"({"key":12345,"name":"plugin:opener|open_url","args":{}})",
           std::nullopt},
          {"key inside an array", R"({"key":["$KEY"],"name":"plugin:opener|open_url"})",
           std::nullopt},
          {"no name", R"({"key":"$KEY","args":{}})", kNoName},
          {"name as a number", call("7", "{}"), kNoName},
          {"name as an array", call(R"(["plugin:opener|open_url"])", "{}"), kNoName},
          {"name with a NUL", call(R"("plugin:opener|open_url\u0000")", "{}"),
           bridge_reply{false,
                        std::string("Command plugin:opener|open_url\0 not allowed by ACL", 50)}},
          {"args as an array", open_url(R"(["https://a.example/"])"),
           invalid("url", "command open_url missing required key url")},
          {"args as a string", open_url(R"("https://a.example/")"),
           invalid("url", "command open_url missing required key url")},
          {"url as a number", open_url(R"({"url":1})"),
           invalid("url", "invalid type: number, expected a string")},
          {"url as null", open_url(R"({"url":null})"),
           invalid("url", "invalid type: null, expected a string")},
          {"with as an object", open_url(R"({"url":"https://a.example/","with":{}})"),
           invalid("with", "invalid type: object, expected a string")},
          {"unknown members in the message and the arguments",
           R"({"key":"$KEY","name":"plugin:opener|open_url","origin":"x","__proto__":{},)"
           R"("args":{"url":"https://a.example/u","target":"_self","constructor":1}})",
           kDone},
      },
      {"https://a.example/u"});
}

TEST(BridgeEdges, HugeAndDeeplyNestedCallsAreAnswered) {
  // The brackets balance, so this is valid JSON and only its depth is unusual; a reader that
  // recursed once per level could exhaust its stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string mib(1 << 20, 'a');
  // The padding alone is as long as the limit, so the members around it push that body over
  // whatever the limit is. In both padded rows the name follows the padding, so the 3 MiB row is
  // answered only if the reader gets past it. Three addresses are opened: the oversized call and
  // the one with the nested name are refused, so neither adds to the list.
  expect_answers(
      {
          {"a 1 MiB address", open_url(R"({"url":"https://a.example/)" + mib + R"("})"), kDone},
          {"3 MiB of unknown members",
           R"({"key":"$KEY","pad":")" + std::string(3 << 20, 'p') +
               R"(","name":"plugin:opener|open_url","args":{"url":"https://a.example/pad"}})",
           kDone},
          {"a body over the limit, unread",
           R"({"key":"$KEY","pad":")" + std::string(shell::kMaxBridgeBody, 'p') +
               R"(","name":"plugin:opener|open_url","args":{"url":"https://a.example/big"}})",
           bridge_reply{false, shell::kBridgeTooLarge}},
          {"arguments nested 100000 deep",
           open_url(R"({"url":"https://a.example/deep","deep":)" + deep + "}"), kDone},
          {"a name nested 100000 deep", call(deep, "{}"), kNoName},
      },
      {"https://a.example/" + mib, "https://a.example/pad", "https://a.example/deep"});
}

}  // namespace
}  // namespace quenfold::testing
