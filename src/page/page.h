#pragma once

#include <string_view>

namespace quenfold::page {

// The desktop integration script, with the service domain of the build filled
// in. Registered as the last start-up script of each top-level document of the
// main window (after the bridge script and the opener link rule), never in
// frames.
std::string_view integration_script();

}  // namespace quenfold::page
