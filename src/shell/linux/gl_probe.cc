/*
 * Judges from the environment and the device nodes under /dev/dri whether GL can only be software,
 * without creating a GL context.
 */
#include "shell/linux/gl_probe.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "shell/linux/glib_owner.h"

namespace quenfold::shell::linux_os {

bool software_gl_only() {
  const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
  // Unset, empty and "0" all fall through to the device check.
  if (forced != nullptr && *forced != '\0' && std::string_view(forced) != "0")
    return true;
  const glib::unique_dir dir(g_dir_open("/dev/dri", 0, nullptr));
  if (!dir)
    return true;
  while (const char* name = g_dir_read_name(dir.get())) {
    if (g_str_has_prefix(name, "renderD")) {
      const std::string path = std::string("/dev/dri/") + name;
      // One node this user can both read and write settles it; a node without permission counts as
      // absent.
      if (g_access(path.c_str(), R_OK | W_OK) == 0)
        return false;
    }
  }
  return true;
}

bool engine_switch_on(const char* value) {
  // An empty value counts as on here, unlike in software_gl_only.
  return value != nullptr && std::string_view(value) != "0";
}

}  // namespace quenfold::shell::linux_os
