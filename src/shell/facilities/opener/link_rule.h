#pragma once

#include <string_view>

namespace quenfold::shell::opener {

// The opener facility's page script: routes new-window, Ctrl- and Shift-clicks
// on web, mail and telephone links to "plugin:opener|open_url". Installed in
// every top-level document of the main window, after the bridge script and
// before the desktop integration script.
std::string_view link_rule_script();

}  // namespace quenfold::shell::opener
