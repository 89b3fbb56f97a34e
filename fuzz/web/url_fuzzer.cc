// Fuzzes the URL parser: no crash or sanitizer report, and serialisation is
// idempotent (parsing a URL's href gives the same href), with and without a
// base. Also runs the URL pattern parser and glob over the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "web/glob.h"
#include "web/url.h"
#include "web/url_pattern.h"

namespace {

void check_idempotent(const quenfold::web::parse_result& r, std::string_view input) {
  if (!r)
    return;
  const quenfold::web::parse_result again = quenfold::web::parse(r->href());
  if (!again || again->href() != r->href()) {
    std::fprintf(stderr, "not idempotent: input [%.*s] href [%s] reparsed [%s]\n",
                 static_cast<int>(input.size()), input.data(), r->href().c_str(),
                 again ? again->href().c_str() : "<failure>");
    std::abort();
  }
  // Components are views of href in order; their total never exceeds it.
  if (r->scheme().size() + r->host().size() + r->pathname().size() > r->href().size())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_idempotent(quenfold::web::parse(input), input);

  static const quenfold::web::url kBase =
      *quenfold::web::parse("https://user:pw@example.com:8080/a/b/c?q#f");
  static const quenfold::web::url kFileBase = *quenfold::web::parse("file:///C:/dir/file");
  check_idempotent(quenfold::web::parse(input, &kBase), input);
  check_idempotent(quenfold::web::parse(input, &kFileBase), input);

  if (auto pattern = quenfold::web::url_pattern::parse(input)) {
    (void)pattern->matches(kBase);
    (void)pattern->matches(input);
  }
  const std::size_t half = size / 2;
  (void)quenfold::web::glob_match(input.substr(0, half), input.substr(half));
  return 0;
}
