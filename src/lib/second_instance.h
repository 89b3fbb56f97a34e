// The second-instance handler: the running instance's reaction to a later
// launch of the program.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/core/app.h"

namespace quenfold {

// Gives `args` (program path first) to the deep-link facility's intake, which
// handles a deep link among them through the new-URL event, then, whatever
// the arguments were, unminimizes, shows and focuses the window `main` if it
// exists, each step whatever became of the one before. The working directory
// is not used. Main thread.
void handle_second_instance(shell::app& application, std::span<const std::string> args,
                            std::string_view working_directory);

// From the start of the setup hook until it has handled the command line's
// deep link, later launches are held (the first instance answers handoff
// messages while it waits for the web engine, before anyone listens for new
// links); release handles them in arrival order. Main thread.
void hold_second_instances(shell::app& application);
void release_second_instances(shell::app& application);

}  // namespace quenfold
