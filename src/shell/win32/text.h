// UTF-8 <-> UTF-16 conversion at the Win32 boundary. Invalid input never
// fails: each invalid part becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace quenfold::shell::win32 {

// Lone surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);
// Each maximal invalid UTF-8 subsequence becomes one U+FFFD.
std::wstring to_wide(std::string_view text);

// The system's message text for a Win32 error code, without trailing line
// breaks, followed by " (os error N)".
std::string os_error_text(unsigned long code);

}  // namespace quenfold::shell::win32
