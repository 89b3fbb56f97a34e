// Construction of the program's three facilities with their handlers and OS
// services. Each is wired in its own file.
#pragma once

#include <memory>

#include "lib/startup.h"

namespace quenfold {

std::unique_ptr<shell::facility> make_single_instance_facility(const startup_environment& env);
std::unique_ptr<shell::facility> make_deep_link_facility(const startup_environment& env);
std::unique_ptr<shell::facility> make_opener_facility(const startup_environment& env);

}  // namespace quenfold
