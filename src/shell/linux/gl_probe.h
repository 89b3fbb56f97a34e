// Whether GL in this session can only be a software rasteriser.
#pragma once

namespace quenfold::shell::linux_os {

// True when no GPU render node can be opened (or LIBGL_ALWAYS_SOFTWARE forces
// software GL), so any GL would be a software rasteriser.
bool software_gl_only();

// Whether an engine switch with this value (null when unset) is on: the
// engine takes any value but "0" as on.
bool engine_switch_on(const char* value);

}  // namespace quenfold::shell::linux_os
