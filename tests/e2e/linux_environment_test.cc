// A temporary default in the process environment.
#include <glib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/gtk/gl_probe.h"
#include "shell/gtk/scoped_environment_default.h"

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
    const scoped_environment_default scope(kName, "1");
    EXPECT_TRUE(scope.applied());
    EXPECT_EQ(read(), "1");
  }
  EXPECT_EQ(read(), std::nullopt);
}

TEST(EnvironmentDefault, AUserValueIsLeftExactlyAsItIs) {
  for (const char* user : {"0", "", "1"}) {
    g_setenv(kName, user, TRUE);
    {
      const scoped_environment_default scope(kName, "1");
      EXPECT_FALSE(scope.applied()) << '"' << user << '"';
      EXPECT_EQ(read(), user);
    }
    EXPECT_EQ(read(), user) << "the scope removed the user's value";
  }
  g_unsetenv(kName);
}

// The engine's switches (WEBKIT_DISABLE_DMABUF_RENDERER and the like) are on
// for any value but "0"; "0" means the engine does as without the switch.
TEST(EngineSwitch, OnForAnyValueButZero) {
  EXPECT_FALSE(engine_switch_on(nullptr));
  EXPECT_FALSE(engine_switch_on("0"));
  for (const char* on : {"1", "", "00", "true"})
    EXPECT_TRUE(engine_switch_on(on)) << '"' << on << '"';
}

}  // namespace
}  // namespace quenfold::shell::gtk
