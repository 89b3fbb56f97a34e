// Internal: IPv4 and IPv6 addresses of the URL Standard's host parser, parsed
// and serialised.
#pragma once

#include <string_view>

#include "web/host.h"

namespace quenfold::web::detail {

// Whether an ASCII domain ends in a number, which makes it an IPv4 address
// (valid or not): its last label, ignoring one trailing empty label, is all
// digits or parses as an IPv4 number ("0x1f", "017").
bool ends_in_a_number(std::string_view domain);

// The IPv4 parser over an ASCII domain; the dotted-decimal serialisation.
host_result parse_ipv4(std::string_view domain);

// The IPv6 parser over the text between the brackets; the serialisation in
// brackets with the first longest run of zero pieces compressed.
host_result parse_ipv6(std::string_view text);

}  // namespace quenfold::web::detail
