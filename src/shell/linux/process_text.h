// The process's own command line and working directory as UTF-8 text. Linux
// hands both over as bytes; parts that are not UTF-8 become U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenfold::shell::linux_os {

// `bytes` as valid UTF-8, each invalid part replaced by U+FFFD.
std::string utf8_with_replacement(std::string_view bytes);

// argv[0..argc) converted with utf8_with_replacement.
std::vector<std::string> utf8_arguments(int argc, const char* const* argv);

// The working directory, converted the same way; empty when it cannot be
// determined (removed, or not reachable).
std::string current_directory_utf8();

}  // namespace quenfold::shell::linux_os
