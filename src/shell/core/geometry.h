// Window placement arithmetic shared by every backend: clamp the requested
// inner size, convert to physical pixels, add the frame and centre the outer
// window in the display's work area.
#pragma once

#include <optional>

namespace quenfold::shell {

struct logical_size {
  double width = 0;
  double height = 0;
  friend bool operator==(const logical_size&, const logical_size&) = default;
};

struct physical_size {
  int width = 0;
  int height = 0;
  friend bool operator==(const physical_size&, const physical_size&) = default;
};

struct physical_rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const physical_rect&, const physical_rect&) = default;
};

struct size_limits {
  std::optional<logical_size> min;
  std::optional<logical_size> max;
};

struct placement {
  physical_size inner;   // the client area
  physical_rect outer;   // frame included, centred
  double logical_x = 0;  // outer position converted back with the same scale
  double logical_y = 0;
};

// Clamps `inner` to `limits` (per axis).
logical_size clamp_size(logical_size inner, const size_limits& limits);

// Physical pixels of a logical length at `scale` (display DPI / 96), rounded.
int to_physical(double logical, double scale);

// `work_area` is in physical pixels; `frame` is what the system adds around
// the client area of a standard overlapped window at that scale. Centring
// uses integer halving, so a window larger than the work area reaches past
// it equally on both sides.
placement center_in_work_area(const physical_rect& work_area, double scale, logical_size inner,
                              const size_limits& limits, physical_size frame);

}  // namespace quenfold::shell
