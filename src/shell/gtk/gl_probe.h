// Whether GL in this session can only be a software rasteriser.
#pragma once

namespace quenfold::shell::gtk {

// True when no GPU render node can be opened (or LIBGL_ALWAYS_SOFTWARE forces
// software GL), so any GL would be a software rasteriser.
bool software_gl_only();

}  // namespace quenfold::shell::gtk
