/*
 * Sets a variable only where the environment has none, and the destructor unsets it only if this
 * object set it.
 */
#include "shell/gtk/scoped_environment_default.h"

#include <glib.h>

#include <utility>

namespace quenfold::shell::gtk {

scoped_environment_default::scoped_environment_default(std::string name, const std::string& value)
    : m_name(std::move(name)) {
  // A variable set to an empty text is not null here, so it counts as the user's.
  if (g_getenv(m_name.c_str()) == nullptr)
    m_applied = g_setenv(m_name.c_str(), value.c_str(), FALSE) != FALSE;
}

scoped_environment_default::~scoped_environment_default() {
  if (m_applied)
    g_unsetenv(m_name.c_str());
}

}  // namespace quenfold::shell::gtk
