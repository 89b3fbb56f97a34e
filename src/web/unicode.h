// Conversions between UTF-8 and UTF-16 that never fail: invalid input parts
// become U+FFFD, so text from the OS (arguments, paths, window messages) can
// always be carried on.
#pragma once

#include <string>
#include <string_view>

namespace quenfold::web {

// Each maximal invalid UTF-8 subsequence becomes one U+FFFD (the Encoding
// Standard's decoder).
std::u16string utf8_to_utf16(std::string_view text);

// Each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace quenfold::web
