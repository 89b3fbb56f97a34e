// How much of a disk a download may use: it stops before the free space
// drops below a floor of 5 % of the file system, at most 1 GiB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quenfold::shell::gtk {

inline constexpr std::uint64_t kFreeSpaceFloorCap = std::uint64_t{1} << 30;

// The free space a download leaves on a file system of `size` bytes.
std::uint64_t free_space_floor(std::uint64_t size);

// Whether `more` bytes fit on a file system of `size` bytes with `available`
// free while keeping the floor.
bool leaves_floor(std::uint64_t available, std::uint64_t size, std::uint64_t more);

struct disk_space {
  std::uint64_t available = 0;  // to an unprivileged user
  std::uint64_t size = 0;
};

// The file system holding `path`; nullopt when it cannot be read.
std::optional<disk_space> disk_space_of(const std::string& path);

}  // namespace quenfold::shell::gtk
