// Loads the web-platform-tests data files in tests/web/wpt/.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quenfold::web::testing {

// Parses tests/web/wpt/<name>. JSON escapes of lone UTF-16 surrogates become
// U+FFFD first, as a browser converts such strings before they reach the URL
// parser. Returns a discarded value (is_discarded()) when the file is missing
// or malformed, so a test can report it instead of crashing at start-up.
nlohmann::json load_wpt(std::string_view name);

// Unicode version {major, minor} of the UTS #46 data the module uses
// (ICU's on Linux; {0, 0} where it cannot be asked).
std::array<int, 2> idna_unicode_version();

// A test-name-safe rendering of a case: "<index>_<letters and digits of text>".
std::string case_name(std::size_t index, std::string_view text);

}  // namespace quenfold::web::testing
