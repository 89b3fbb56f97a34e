// Internal: the URL Standard's host parser. A host is a domain (lower-cased,
// through UTS #46 when not plain ASCII), an IPv4 address, an IPv6 address in
// brackets, or, for non-special schemes, a percent-encoded opaque host.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "web/url.h"

namespace quenfold::web::detail {

using host_result = tl::expected<std::string, parse_error>;

// Parses `input` (already UTF-8, still percent-encoded) into its serialised
// form. `is_opaque` for the host of a non-special scheme.
host_result parse_host(std::string_view input, bool is_opaque);

// The URL Standard's forbidden host code points (ASCII bytes a host may not hold).
bool is_forbidden_host_code_point(unsigned char c) noexcept;

}  // namespace quenfold::web::detail
