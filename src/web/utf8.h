// Internal UTF-8 helpers shared by the URL parser and form-urlencoded.
#pragma once

#include <string>
#include <string_view>

namespace quenfold::web::detail {

// Decodes bytes as UTF-8 the way the Encoding Standard's decoder does (each
// maximal invalid subsequence becomes one U+FFFD) and returns the result
// re-encoded, so the output is always valid UTF-8. Valid input comes back
// unchanged. Appends to `out`.
void append_utf8_decoded(std::string_view bytes, std::string& out);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text) noexcept;

}  // namespace quenfold::web::detail
