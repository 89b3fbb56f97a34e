// application/x-www-form-urlencoded, as the URL Standard defines it.
//
//   parse_form_urlencoded("a=1&b=x+y&&c")   // {{"a","1"}, {"b","x y"}, {"c",""}}
//   serialize_form_urlencoded_bytes("a b/~") // "a+b%2F%7E"
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenfold::web {

// Splits `input` on '&', skipping empty pieces; each piece's name is the text
// before its first '=' and its value the rest (no '=' gives an empty value).
// Name and value are decoded alike: '+' becomes a space, "%XX" (either case)
// becomes that byte and any other '%' stays, and the bytes are read as UTF-8
// with every invalid sequence replaced by U+FFFD. Results are valid UTF-8.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Percent-decoding: each "%XX" with two hex digits (either case) becomes
// that byte; any other '%' and every other byte stays as it is. The result
// is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// The byte serialiser: ASCII letters, digits and "*-._" stay, the space byte
// becomes '+', and every other byte becomes "%XX" with upper-case hex digits.
// Give it UTF-8 to get the Standard's encoding of text.
std::string serialize_form_urlencoded_bytes(std::string_view bytes);

// Serialises name/value pairs as "name=value" joined by '&', each side
// through the byte serialiser. An empty list gives "".
std::string serialize_form_urlencoded(
    const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace quenfold::web
