// Internal: UTS #46 conversion of a domain to ASCII, one implementation per
// platform (idna_icu.cc on Linux, idna_win.cc on Windows). Users of the module
// never call this; the URL parser calls it only for hosts that are not plain
// ASCII or that hold a label starting with "xn--".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenfold::web::detail {

// UTS #46 ToASCII with the flags the URL Standard sets for a non-strict
// parse: CheckHyphens off, CheckBidi on, CheckJoiners on, UseSTD3ASCIIRules
// off, nontransitional processing, VerifyDnsLength off. `domain` is valid
// UTF-8. Returns the ASCII domain, or nullopt when UTS #46 reports an error.
// The caller still rejects empty results and forbidden domain code points.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

// How many times uts46_to_ascii() has run in this process.
std::uint64_t uts46_calls_for_testing() noexcept;

}  // namespace quenfold::web::detail
