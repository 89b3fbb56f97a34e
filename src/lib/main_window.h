// The main window: label `main`, the service's start address, fixed title,
// size and minimum size, centred, with the desktop integration script.
#pragma once

#include "shell/core/app.h"

namespace quenfold {

inline constexpr shell::logical_size kMainWindowInner{1280, 820};
inline constexpr shell::logical_size kMainWindowMin{900, 600};

// Parses the start address (a failure is fatal: "valid start url: ...") and
// creates the window through the shell.
shell::result<shell::window*> create_main_window(shell::app& application);

}  // namespace quenfold
