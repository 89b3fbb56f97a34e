// The origin the program serves its own pages at, the same on every backend.
#pragma once

#include <string_view>

namespace quenfold::shell {

inline constexpr std::string_view kLocalScheme = "quenfold-app";
inline constexpr std::string_view kLocalOrigin = "quenfold-app://localhost";

}  // namespace quenfold::shell
