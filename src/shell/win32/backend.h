// The Win32 backend of the window shell: one top-level window per shell
// window, each filled by a web view of the linked web engine, and a message
// loop on the main thread.
#pragma once

#include <memory>

#include "shell/core/backend.h"

namespace quenfold::shell::win32 {

class engine_loader;

// The backend over `loader`'s web engine.
std::unique_ptr<backend> make_backend(std::shared_ptr<engine_loader> loader);

}  // namespace quenfold::shell::win32
