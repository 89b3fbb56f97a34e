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

}  // namespace quenfold
