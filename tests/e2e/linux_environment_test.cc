// A temporary default in the process environment.
#include <glib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/gtk/environment_default.h"

namespace quenfold::shell::gtk {
namespace {

constexpr const char* kName = "QUENFOLD_TEST_ENVIRONMENT_DEFAULT";

std::optional<std::string> read() {
  const char* value = g_getenv(kName);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(EnvironmentDefault, AbsentVariableIsSetForTheScopeOnlyAndRemovedAfter) {
  g_unsetenv(kName);
  {
    const environment_default scope(kName, "1");
    EXPECT_TRUE(scope.applied());
    EXPECT_EQ(read(), "1");
  }
  EXPECT_EQ(read(), std::nullopt);
}

TEST(EnvironmentDefault, AUserValueIsLeftExactlyAsItIs) {
  for (const char* user : {"0", "", "1"}) {
    g_setenv(kName, user, TRUE);
    {
      const environment_default scope(kName, "1");
      EXPECT_FALSE(scope.applied()) << '"' << user << '"';
      EXPECT_EQ(read(), user);
    }
    EXPECT_EQ(read(), user) << "the scope removed the user's value";
  }
  g_unsetenv(kName);
}

}  // namespace
}  // namespace quenfold::shell::gtk
