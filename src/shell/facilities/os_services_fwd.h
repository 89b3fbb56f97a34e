// Forward declarations of the facilities' OS-service interfaces, for code
// that only passes them around (the start-up environment, process entries).
#pragma once

namespace quenfold::shell::opener {
class platform;
}
namespace quenfold::shell::deep_link {
class scheme_registrar;
}
namespace quenfold::shell::single_instance {
class instance_channel;
}
