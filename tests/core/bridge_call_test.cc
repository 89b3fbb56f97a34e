// Reading bridge messages and splitting command names, without an app.
#include "shell/core/bridge_call.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quenfold::shell {
namespace {

constexpr std::string_view kKey = "0123456789abcdefghij";

TEST(SplitCommandName, GroupAndCommand) {
  struct row {
    std::string_view name;
    std::optional<command_name> expected;
  };
  const row rows[] = {
      {"plugin:opener|open_url", command_name{"opener", "open_url"}},
      {"plugin:opener|open_url|extra", command_name{"opener", "open_url"}},
      {"plugin:opener", command_name{"opener", ""}},
      {"plugin:opener|", command_name{"opener", ""}},
      {"plugin:|open_url", command_name{"", "open_url"}},
      {"plugin:", command_name{"", ""}},
      {"opener|open_url", std::nullopt},
      {"Plugin:opener|open_url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(split_command_name(r.name), r.expected);
  }
}

TEST(ParseBridgeCall, KeyNameAndArguments) {
  const std::string keyed = R"({"key":")" + std::string(kKey) + R"(",)";
  struct row {
    const char* what;
    std::string body;
    std::optional<bridge_call_fault> fault;
    nlohmann::json args;  // when read
  };
  const row rows[] = {
      {"a call", keyed + R"("name":"n","args":{"a":[1]}})", std::nullopt, {{"a", {1}}}},
      {"no args", keyed + R"("name":"n"})", std::nullopt, nlohmann::json::object()},
      {"null args", keyed + R"("name":"n","args":null})", std::nullopt, nlohmann::json::object()},
      {"args of any type", keyed + R"("name":"n","args":[2]})", std::nullopt, {2}},
      {"the last character of the key wrong",
       R"({"key":"0123456789abcdefghiX","name":"n"})",
       bridge_call_fault::unanswered,
       {}},
      {"a prefix of the key",
       R"({"key":"0123456789","name":"n"})",
       bridge_call_fault::unanswered,
       {}},
      {"no key", R"({"name":"n"})", bridge_call_fault::unanswered, {}},
      {"not an object", R"(["n"])", bridge_call_fault::unanswered, {}},
      {"truncated inside an escape",
       keyed + R"("name":"n","args":"\ud8)",
       bridge_call_fault::unanswered,
       {}},
      {"truncated after a backslash",
       keyed + R"("name":"n","args":"\)",
       bridge_call_fault::unanswered,
       {}},
      {"name not a string", keyed + R"("name":1})", bridge_call_fault::bad_name, {}},
      {"a lone surrogate in the name",
       keyed + R"("name":"n\ud800"})",
       bridge_call_fault::bad_name,
       {}},
      {"a lone surrogate in the key",
       R"({"key":"0123456789abcdefghi\ud800","name":"n"})",
       bridge_call_fault::unanswered,
       {}},
      {"a lone surrogate in an unknown member", keyed + R"("x":"\ud800","name":"n"})", std::nullopt,
       nlohmann::json::object()},
      {"no name", keyed + R"("args":{}})", bridge_call_fault::bad_name, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto call = parse_bridge_call(r.body, kKey);
    if (r.fault) {
      ASSERT_FALSE(call.has_value());
      EXPECT_EQ(call.error(), *r.fault);
    } else {
      ASSERT_TRUE(call.has_value());
      EXPECT_EQ(call->name, "n");
      EXPECT_EQ(call->args, r.args);
      EXPECT_FALSE(call->bad_args.has_value());
    }
  }
}

TEST(ParseBridgeCall, LoneSurrogatesMarkTheArgumentHoldingThem) {
  const std::string keyed = R"({"key":")" + std::string(kKey) + R"(","name":"n","args":)";
  struct row {
    const char* what;
    std::string args;
    std::optional<std::string> bad_arg;
  };
  const row rows[] = {
      {"in a value", R"({"a":"x","b":"\ud800"})", "b"},
      {"upper-case hex", R"({"a":"\uDFFF"})", "a"},
      {"high then high", R"({"a":"\ud800\ud800"})", "a"},
      {"low then high", R"({"a":"\udc00\ud800"})", "a"},
      {"deep in an object", R"({"a":{"b":{"c":"\ud800"}}})", "a"},
      {"in an array", R"(["\ud800"])", "args"},
      {"a pair", R"({"a":"\ud83d\ude00"})", std::nullopt},
      {"an escaped backslash", R"({"a":"\\ud800"})", std::nullopt},
      {"an escaped quote first", R"({"a":"\"\ud800"})", "a"},
      {"in a string that looks like structure", R"({"a":"{[\":,","b":"\ud800"})", "b"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto call = parse_bridge_call(keyed + r.args + "}", kKey);
    ASSERT_TRUE(call.has_value());
    if (r.bad_arg) {
      ASSERT_TRUE(call->bad_args.has_value());
      EXPECT_EQ(call->bad_args->arg, *r.bad_arg);
    } else {
      EXPECT_FALSE(call->bad_args.has_value());
    }
  }
}

// The name-only reader gives the full parse's answer on the key and the name
// for every shape, including the ones that trip a hand-written scanner.
TEST(ReadBridgeCallName, AgreesWithTheFullParseOnKeyAndName) {
  const std::string key = R"("key":")" + std::string(kKey) + R"(")";
  const std::string bodies[] = {
      "{" + key + R"(,"name":"plugin:a|b","args":{"x":1}})",
      "{" + key + R"(,"name":"n"})",
      "{" + key + R"(,"args":{"name":"inner","key":"x"},"name":"outer"})",
      "{" + key + R"(,"name":"first","name":"last"})",
      "{" + key + R"(,"name":["n"]})",
      "{" + key + R"(,"name":7})",
      "{" + key + R"(,"name":null})",
      "{" + key + R"(,"name":{"n":1}})",
      "{" + key + "}",
      "{" + key + R"(,"name":"a\ud800b"})",
      "{" + key + R"(,"name":"n","args":"\udc00"})",
      "{" + key + R"(,"name":"n\u0000x"})",
      R"({"name":"n","key":")" + std::string(kKey) + R"("})",
      R"({"key":"wrong","name":"n"})",
      R"({"key":["0123456789abcdefghij"],"name":"n"})",
      R"({"args":{"key":"0123456789abcdefghij"},"name":"n"})",
      "{" + key + R"(,"key":"other","name":"n"})",
      "{" + key + R"(,"name":"n")",
      "{" + key + R"(,"name":"n"} trailing)",
      R"(["0123456789abcdefghij"])",
      R"("0123456789abcdefghij")",
      "",
      "{" + key + R"(,"name":"n","args":)" + std::string(50000, '[') + std::string(50000, ']') +
          "}",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.substr(0, 80));
    const auto full = parse_bridge_call(body, kKey);
    const auto name = read_bridge_call_name(body, kKey);
    ASSERT_EQ(full.has_value(), name.has_value());
    if (full)
      EXPECT_EQ(full->name, *name);
    else
      EXPECT_EQ(full.error(), name.error());
  }
}

}  // namespace
}  // namespace quenfold::shell
