// Fuzzes form-urlencoded: parsing any bytes, then serialising and parsing
// again, must give back the same pairs; the serialiser emits only its own
// alphabet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/form_urlencoded.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto pairs = quenfold::web::parse_form_urlencoded(input);
  const std::string text = quenfold::web::serialize_form_urlencoded(pairs);
  if (quenfold::web::parse_form_urlencoded(text) != pairs)
    std::abort();

  for (char c : quenfold::web::serialize_form_urlencoded_bytes(input)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '*' || c == '-' || c == '.' || c == '_' || c == '+' || c == '%';
    if (!ok)
      std::abort();
  }
  return 0;
}
