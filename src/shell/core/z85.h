// Z85 encoding (the ZeroMQ Base-85 alphabet) of byte strings whose length is a
// multiple of four: each 32-bit big-endian group becomes five characters, most
// significant digit first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quenfold::shell {

inline constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// nullopt when the length is not a multiple of four.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace quenfold::shell
