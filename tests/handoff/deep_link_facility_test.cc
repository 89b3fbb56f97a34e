/*
 * Checks how custom-scheme links reach the program: which schemes the settings allow, which
 * argument lists count as a link, and how schemes are registered with the system. Most cases build
 * a real application on the headless backend through one helper, which also records the announced
 * events. Links can come in twice, from the start-up arguments while the application is being
 * built and from later argument lists handed to the facility. The helper listens only after the
 * build, so start-up links show in the current list but not in the events.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/facilities/deep_link/deep_link.h"
#include "shell/headless/headless_backend.h"

namespace quenfold::shell::deep_link {
namespace {

using nlohmann::json;

// Stands in for the system's scheme registration. It notes each call as "scheme identifier" and
// can be told to fail on one scheme.
class recording_registrar final : public scheme_registrar {
 public:
  std::vector<std::string> calls;
  // Empty means no failure, since the settings refuse an empty scheme and none can equal it.
  std::string fail_on;
  tl::expected<void, registration_error> register_scheme(
      const registration_request& request) override {
    // The call is noted before the failure check, so a failing scheme also appears in the list.
    calls.push_back(std::string(request.scheme) + " " + std::string(request.identifier));
    if (request.scheme == fail_on)
      return tl::unexpected(registration_error{registration_error::kind::os_call, 5, "open key"});
    return {};
  }
};

// An application built on the headless backend with only this facility.
struct built {
  std::unique_ptr<app> application;
  // Borrowed from the application, which owns the facility, so it is valid only as long as the
  // application lives.
  deep_link_facility* facility = nullptr;
  std::vector<std::string> events;
};

// Null settings add no entry for the facility at all, which differs from an entry that lists no
// schemes. A failed build is reported as a test failure and returns null, so callers check the
// result before using it.
std::unique_ptr<built> build_with(json settings, std::vector<std::string> startup_args = {"/q"},
                                  std::shared_ptr<scheme_registrar> registrar = nullptr) {
  auto b = builder::create();
  EXPECT_TRUE(b.has_value());
  auto out = std::make_unique<built>();
  b->add_facility(
      std::make_unique<deep_link_facility>(std::move(startup_args), std::move(registrar)));
  app_config config;
  config.identifier = "com.quenfold.desktop";
  if (!settings.is_null())
    config.facility_settings.emplace("deep-link", std::move(settings));
  auto outcome = b->build(std::move(config), std::make_unique<headless::headless_backend>());
  EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message);
  if (!outcome)
    return nullptr;
  out->application = std::move(outcome->application);
  out->facility = out->application->facility_as<deep_link_facility>();
  // The listener keeps the plain address of the result. The object lives on the heap, so that
  // address stays the same when the owning pointer is returned to the caller.
  out->application->listen(std::string(kNewUrlEvent),
                           [raw = out.get()](std::string_view p) { raw->events.emplace_back(p); });
  return out;
}

const json kSettings = {{"desktop", {{"schemes", {"quenfold"}}}}};

TEST(DeepLinkSettings, OneDescriptionOrAList) {
  struct row {
    const char* name;
    json settings;
    std::optional<std::vector<std::string>> schemes;
  };
  // An empty optional means the facility is not configured, while an empty list means it is
  // configured with no schemes. Several descriptions are joined into one list in their order: "a",
  // "b", then "c+d.e-1".
  const row rows[] = {
      {"no settings", nullptr, std::nullopt},
      {"one description", kSettings, std::vector<std::string>{"quenfold"}},
      {"a list",
       {{"desktop", json::array({{{"schemes", {"a", "b"}}}, {{"schemes", {"c+d.e-1"}}}})}},
       std::vector<std::string>{"a", "b", "c+d.e-1"}},
      {"no desktop entry", json::object(), std::vector<std::string>{}},
      {"no schemes", {{"desktop", json::object()}}, std::vector<std::string>{}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto parsed = parse_settings(r.settings);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(*parsed, r.schemes);
  }
  // One wrong value anywhere fails the whole parse; nothing is skipped. A scheme has to start with
  // a lower-case letter, so "1x" and the empty string fail.
  const json malformed[] = {
      json::array(),
      {{"desktop", 1}},
      {{"desktop", json::array({1})}},
      {{"desktop", {{"schemes", "quenfold"}}}},
      {{"desktop", {{"schemes", {1}}}}},
      {{"desktop", {{"schemes", {"Quenfold"}}}}},  // would never match a parsed scheme
      {{"desktop", {{"schemes", {"a\\b"}}}}},      // would name another registry key
      {{"desktop", {{"schemes", {""}}}}},
      {{"desktop", {{"schemes", {"1x"}}}}},
  };
  for (const auto& m : malformed) {
    EXPECT_FALSE(parse_settings(m).has_value()) << m.dump();
  }
}

TEST(DeepLinkSettings, MalformedSettingsFailTheFacility) {
  auto b = builder::create();
  ASSERT_TRUE(b.has_value());
  b->add_facility(std::make_unique<deep_link_facility>(std::vector<std::string>{"/q"}, nullptr));
  app_config config;
  config.facility_settings.emplace("deep-link", json{{"desktop", {{"schemes", {"A:"}}}}});
  const auto outcome = b->build(std::move(config), std::make_unique<headless::headless_backend>());
  ASSERT_FALSE(outcome.has_value());
  // The whole text is compared: the builder puts the facility's name in front of the facility's
  // own message, which quotes the offending scheme.
  EXPECT_EQ(outcome.error().message,
            "failed to initialize plugin `deep-link`: deep-link settings: invalid scheme `A:`");
}

TEST(DeepLinkFacility, TypedLookUpChecksTheType) {
  // Another facility under the deep-link name is not taken for the deep-link
  // facility.
  class other final : public facility {
   public:
    result<void> initialize(app&, const json&) override { return {}; }
  };
  auto b = builder::create();
  ASSERT_TRUE(b.has_value());
  b->add_facility(std::string(deep_link_facility::kName), std::make_unique<other>());
  auto outcome = b->build(app_config{}, std::make_unique<headless::headless_backend>());
  ASSERT_TRUE(outcome.has_value());
  // The look-up by name finds the other facility, but the typed look-up returns null instead of
  // casting it to the wrong type.
  EXPECT_NE(outcome->application->find_facility("deep-link"), nullptr);
  EXPECT_EQ(outcome->application->facility_as<deep_link_facility>(), nullptr);

  const auto own = build_with(kSettings);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own->facility, nullptr);
}

TEST(DeepLinkIntake, ArgumentLists) {
  struct row {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> taken;  // serialised address of the accepted link
  };
  const row rows[] = {
      {"a deep link", {"/q", "quenfold://auth?code=abc"}, "quenfold://auth?code=abc"},
      {"capital scheme", {"/q", "QUENFOLD:?code=1"}, "quenfold:?code=1"},
      {"serialised form is sent",
       {"/q", " QUENFOLD://h/a b?code=x y\t"},
       "quenfold://h/a%20b?code=x%20y"},
      {"invalid UTF-8 is read as U+FFFD", {"/q", "quenfold:x\xFF"}, "quenfold:x%EF%BF%BD"},
      {"no argument", {"/q"}, std::nullopt},
      {"empty list", {}, std::nullopt},
      {"a switch before the link", {"/q", "--flag", "quenfold://x?code=1"}, std::nullopt},
      {"a switch after the link", {"/q", "quenfold://x?code=1", "--flag"}, std::nullopt},
      {"another scheme", {"/q", "https://www.quenfold.com/?code=1"}, std::nullopt},
      {"a scheme that only starts alike", {"/q", "quenfoldx://x?code=1"}, std::nullopt},
      {"not an address", {"/q", "code=1"}, std::nullopt},
      {"empty argument", {"/q", ""}, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto b = build_with(kSettings, r.args);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->facility, nullptr);
    // The start-up list was taken at initialisation, before anyone listened.
    const auto at_start = b->facility->current();
    b->facility->accept_argument_list(r.args);
    if (r.taken) {
      ASSERT_TRUE(at_start.has_value());
      ASSERT_EQ(at_start->size(), 1u);
      EXPECT_EQ(at_start->front().href(), *r.taken);
      // The link was taken twice but only the second time is heard. The payload is a JSON array
      // holding the serialised address, not the text as typed.
      EXPECT_EQ(b->events, std::vector<std::string>{json::array({*r.taken}).dump()});
    } else {
      EXPECT_FALSE(at_start.has_value());
      EXPECT_TRUE(b->events.empty());
    }
  }
}

TEST(DeepLinkIntake, EachLinkReplacesTheCurrentListAndIsAnnounced) {
  auto b = build_with(kSettings);
  ASSERT_NE(b, nullptr);
  const std::vector<std::string> first{"/q", "quenfold://x?code=1"};
  const std::vector<std::string> second{"/q", "quenfold://x?code=2"};
  const std::vector<std::string> ignored{"/q", "other://x"};
  b->facility->accept_argument_list(first);
  b->facility->accept_argument_list(second);
  // A list with a foreign scheme neither clears the current link nor announces anything, so the
  // second link stays current and two events remain.
  b->facility->accept_argument_list(ignored);
  EXPECT_EQ(b->events,
            (std::vector<std::string>{R"(["quenfold://x?code=1"])", R"(["quenfold://x?code=2"])"}));
  const auto current = b->facility->current();
  ASSERT_TRUE(current.has_value());
  ASSERT_EQ(current->size(), 1u);
  EXPECT_EQ(current->front().href(), "quenfold://x?code=2");
}

TEST(DeepLinkIntake, WithoutSettingsNothingIsTaken) {
  // The link would be accepted with settings; without them no scheme is known and the start-up
  // list is left alone.
  auto b = build_with(nullptr, {"/q", "quenfold://x?code=1"});
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->facility->current().has_value());
  EXPECT_TRUE(b->events.empty());
}

// The schemes of both descriptions are registered one by one, each with the application's
// identifier.
TEST(DeepLinkRegistration, AllSchemesInOrderStoppingAtTheFirstError) {
  const json settings = {
      {"desktop", json::array({{{"schemes", {"a", "b"}}}, {{"schemes", {"c"}}}})}};
  auto registrar = std::make_shared<recording_registrar>();
  auto b = build_with(settings, {"/q"}, registrar);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->facility->register_all_schemes().has_value());
  EXPECT_EQ(registrar->calls,
            (std::vector<std::string>{"a com.quenfold.desktop", "b com.quenfold.desktop",
                                      "c com.quenfold.desktop"}));
  registrar->calls.clear();
  // Now "a" succeeds and "b" fails, so "c" must not be tried. The code 5 set by the recording
  // registrar has to come back unchanged.
  registrar->fail_on = "b";
  const auto failed = b->facility->register_all_schemes();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().os_code, 5u);
  EXPECT_EQ(registrar->calls,
            (std::vector<std::string>{"a com.quenfold.desktop", "b com.quenfold.desktop"}));

  // Without a registrar there is nothing to call, and registration counts as a success.
  auto without = build_with(settings, {"/q"}, nullptr);
  ASSERT_NE(without, nullptr);
  EXPECT_TRUE(without->facility->register_all_schemes().has_value());
}

}  // namespace
}  // namespace quenfold::shell::deep_link
