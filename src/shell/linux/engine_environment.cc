#include "shell/linux/engine_environment.h"

#include <glib.h>

#include "shell/linux/gl_probe.h"

namespace quenfold::shell::linux_os {
namespace {

// Written once, before the first thread; read only after.
bool g_set_by_us = false;

}  // namespace

void decide_engine_environment() {
  if (g_getenv(kDmabufRendererSwitch) != nullptr || !software_gl_only())
    return;
  g_set_by_us = g_setenv(kDmabufRendererSwitch, "1", FALSE) != FALSE;
}

bool engine_switch_set_by_us() {
  return g_set_by_us;
}

}  // namespace quenfold::shell::linux_os
