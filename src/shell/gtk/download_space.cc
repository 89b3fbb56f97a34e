/*
 * Computes the reserve a download must leave and reads the disk figures it is measured against.
 */
#include "shell/gtk/download_space.h"

#include <sys/statvfs.h>

#include <algorithm>

namespace quenfold::shell::gtk {

std::uint64_t free_space_floor(std::uint64_t size) {
  // The cap takes over at 20 GiB; a 10 GiB disk keeps 512 MiB.
  return std::min(kFreeSpaceFloorCap, size / 20);
}

bool leaves_floor(std::uint64_t available, std::uint64_t size, std::uint64_t more) {
  const std::uint64_t floor = free_space_floor(size);
  // The first test keeps the unsigned subtraction from wrapping.
  return available >= floor && available - floor >= more;
}

std::optional<disk_space> disk_space_of(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0)
    return std::nullopt;
  return disk_space{std::uint64_t{info.f_bavail} * info.f_frsize,
                    std::uint64_t{info.f_blocks} * info.f_frsize};
}

}  // namespace quenfold::shell::gtk
