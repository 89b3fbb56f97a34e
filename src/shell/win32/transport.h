// The bridge's transport over the engine's message channel (transport.js,
// embedded at build time).
#pragma once

#include <string_view>

namespace quenfold::shell::win32 {

std::string_view transport_script();

}  // namespace quenfold::shell::win32
