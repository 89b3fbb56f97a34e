// The engine switches in the process environment.
#include <glib.h>

#include <gtest/gtest.h>

#include "shell/linux/gl_probe.h"

namespace quenfold::shell::linux_os {
namespace {

// The engine's switches (WEBKIT_DISABLE_DMABUF_RENDERER and the like) are on
// for any value but "0"; "0" means the engine does as without the switch.
TEST(EngineSwitch, OnForAnyValueButZero) {
  EXPECT_FALSE(engine_switch_on(nullptr));
  EXPECT_FALSE(engine_switch_on("0"));
  for (const char* on : {"1", "", "00", "true"})
    EXPECT_TRUE(engine_switch_on(on)) << '"' << on << '"';
}

}  // namespace
}  // namespace quenfold::shell::linux_os
