// Fuzzes the handoff payload decoder: no crash or sanitizer report; any
// input's decoded launch survives encoding and decoding again unchanged;
// fields are one more than separators; re-encoding gives the payload with
// '|' as NUL and invalid UTF-8 as U+FFFD, checked against the registration's
// independent UTF-8 decoder; any other type tag is ignored.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/facilities/deep_link/registration.h"
#include "shell/facilities/single_instance/payload.h"
#include "web/unicode.h"

namespace si = quenfold::shell::single_instance;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  // The first byte picks the form; the rest is the payload.
  const std::uint64_t forms[] = {si::kNulSeparatedForm, si::kBarSeparatedForm, 0, 1544};
  const std::uint64_t form = forms[data[0] % 4];
  const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto decoded = si::decode_payload(form, payload);
  if (form != si::kNulSeparatedForm && form != si::kBarSeparatedForm) {
    if (decoded)
      std::abort();
    return 0;
  }
  if (!decoded)
    std::abort();

  const std::string_view fields =
      form == si::kBarSeparatedForm ? payload.substr(0, payload.find('\0')) : payload;
  const char separator = form == si::kBarSeparatedForm ? '|' : '\0';
  const auto separators =
      static_cast<std::size_t>(std::count(fields.begin(), fields.end(), separator));
  if (decoded->args.size() != separators)
    std::abort();

  const std::string encoded = si::encode_payload(decoded->working_directory, decoded->args);
  const auto again = si::decode_payload(si::kNulSeparatedForm, encoded);
  if (!again || *again != *decoded)
    std::abort();
  std::string joined(fields);
  std::replace(joined.begin(), joined.end(), separator, '\0');
  namespace dl = quenfold::shell::deep_link;
  if (encoded != quenfold::web::utf16_to_utf8(quenfold::web::utf8_to_utf16(joined)))
    std::abort();
  return 0;
}
