// Glob matching of window labels and addresses.
#pragma once

#include <string_view>

namespace quenfold::web {

// Whether `pattern` matches the whole of `text`. Case-sensitive; works on
// UTF-8 code points (a byte that is not valid UTF-8 counts as one character).
//   '*'      any run of characters, '/' included, possibly empty
//   '?'      exactly one character
//   '[...]'  one character from a class: single characters and ranges such
//            as "a-z"; "[!...]" or "[^...]" negates; a ']' right after the
//            opening (or after the negation mark) is a literal ']', and a '-'
//            first or last is a literal '-'. "[*]", "[?]" and "[[]" match
//            those characters literally.
// A '[' with no closing ']' is an ordinary character. There is no backslash
// escape: '\' is literal. Runs in O(|pattern| * |text|) at worst.
bool glob_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace quenfold::web
