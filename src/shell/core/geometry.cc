/*
 * Turns a requested logical size into a centred physical placement. Limits are applied before
 * scaling and the frame is added after it, so they bound the client area, not the outer window.
 */
#include "shell/core/geometry.h"

#include <algorithm>
#include <cmath>

namespace quenfold::shell {

logical_size clamp_size(logical_size inner, const size_limits& limits) {
  if (limits.min) {
    inner.width = std::max(inner.width, limits.min->width);
    inner.height = std::max(inner.height, limits.min->height);
  }
  // Applied after the minimum, so the maximum wins on an axis where the two conflict.
  if (limits.max) {
    inner.width = std::min(inner.width, limits.max->width);
    inner.height = std::min(inner.height, limits.max->height);
  }
  return inner;
}

int to_physical(double logical, double scale) {
  return static_cast<int>(std::lround(logical * scale));
}

placement center_in_work_area(const physical_rect& work_area, double scale, logical_size inner,
                              const size_limits& limits, physical_size frame) {
  // Written as a negation so that NaN is caught along with zero and negatives; the divisions by
  // scale below need a positive value.
  if (!(scale > 0)) {
    scale = 1.0;
  }
  const logical_size clamped = clamp_size(inner, limits);
  placement p;
  p.inner = {to_physical(clamped.width, scale), to_physical(clamped.height, scale)};
  p.outer.width = p.inner.width + frame.width;
  p.outer.height = p.inner.height + frame.height;
  // Integer division truncates towards zero, like the system's own halving.
  p.outer.x = work_area.x + (work_area.width - p.outer.width) / 2;
  p.outer.y = work_area.y + (work_area.height - p.outer.height) / 2;
  p.logical_x = p.outer.x / scale;
  p.logical_y = p.outer.y / scale;
  return p;
}

}  // namespace quenfold::shell
