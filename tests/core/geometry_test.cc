#include <gtest/gtest.h>

#include "shell/core/geometry.h"

namespace quenfold::shell {
namespace {

struct centring_case {
  const char* name;
  physical_rect work_area;
  double scale;
  physical_size frame;
  physical_size inner;
  physical_rect outer;
};

TEST(Centring, MainWindowOnWorkAreas) {
  const logical_size requested{1280, 820};
  const size_limits limits{logical_size{900, 600}, std::nullopt};
  const centring_case cases[] = {
      {"100 percent", {0, 0, 1920, 1040}, 1.0, {16, 39}, {1280, 820}, {312, 90, 1296, 859}},
      {"150 percent", {0, 0, 2880, 1560}, 1.5, {22, 51}, {1920, 1230}, {469, 139, 1942, 1281}},
      // Larger than the work area: still centred, reaching past both sides.
      {"small work area", {0, 0, 800, 600}, 1.0, {16, 39}, {1280, 820}, {-248, -129, 1296, 859}},
      // A taskbar on the left and top moves the origin of the work area.
      {"offset work area", {100, 50, 1820, 990}, 1.0, {16, 39}, {1280, 820}, {362, 115, 1296, 859}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const placement p = center_in_work_area(c.work_area, c.scale, requested, limits, c.frame);
    EXPECT_EQ(p.inner, c.inner);
    EXPECT_EQ(p.outer, c.outer);
    EXPECT_DOUBLE_EQ(p.logical_x, c.outer.x / c.scale);
    EXPECT_DOUBLE_EQ(p.logical_y, c.outer.y / c.scale);
  }
}

TEST(Centring, RequestedSizeIsClampedToLimits) {
  const size_limits limits{logical_size{900, 600}, logical_size{1000, 700}};
  EXPECT_EQ(clamp_size({100, 100}, limits), (logical_size{900, 600}));
  EXPECT_EQ(clamp_size({5000, 5000}, limits), (logical_size{1000, 700}));
  const placement p = center_in_work_area({0, 0, 1920, 1080}, 1.25, {100, 100}, limits, {0, 0});
  EXPECT_EQ(p.inner, (physical_size{1125, 750}));
}

}  // namespace
}  // namespace quenfold::shell
