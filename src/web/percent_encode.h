// Internal: the URL Standard's percent-encode sets, shared by the URL parser
// and the URL pattern canonicaliser, and the forbidden host code points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenfold::web::detail {

enum class encode_set : std::uint8_t { c0_control, fragment, query, special_query, path, userinfo };

// Appends `text` with every byte of `set` written as "%XX" (upper-case hex).
// Bytes outside 0x20..0x7E belong to every set, so UTF-8 input comes out as
// its UTF-8 percent-encoding.
void percent_encode_append(std::string& out, std::string_view text, encode_set set);

// The URL Standard's forbidden host code points (ASCII bytes a host may not hold).
bool is_forbidden_host_code_point(unsigned char c) noexcept;

}  // namespace quenfold::web::detail
