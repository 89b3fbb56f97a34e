#include "web/host.h"

#include <utility>

#include "web/ascii.h"
#include "web/form_urlencoded.h"
#include "web/idna.h"
#include "web/ip_address.h"
#include "web/percent_encode.h"
#include "web/utf8.h"

namespace quenfold::web::detail {
namespace {

bool is_forbidden_domain_code_point(unsigned char c) noexcept {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

host_result domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    // ASCII input needs only lower-casing: with CheckHyphens and
    // VerifyDnsLength off, UTS #46 maps nothing else and leaves "xn--"
    // labels as they are.
    result.assign(domain);
    for (char& c : result)
      c = to_lower(c);
  } else {
    auto converted = uts46_to_ascii(domain);
    if (!converted)
      return tl::unexpected(parse_error::invalid_domain);
    result = std::move(*converted);
  }
  if (result.empty())
    return tl::unexpected(parse_error::invalid_domain);
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return tl::unexpected(parse_error::forbidden_host_code_point);
    }
  }
  return result;
}

}  // namespace

host_result parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']')
      return tl::unexpected(parse_error::invalid_ipv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
        return tl::unexpected(parse_error::forbidden_host_code_point);
      }
    }
    std::string out;
    percent_encode_append(out, input, encode_set::c0_control);
    return out;
  }
  std::string domain;
  append_utf8_decoded(web::percent_decode(input), domain);
  host_result ascii = domain_to_ascii(domain);
  if (!ascii)
    return ascii;
  if (ends_in_a_number(*ascii))
    return parse_ipv4(*ascii);
  return ascii;
}

bool is_forbidden_host_code_point(unsigned char c) noexcept {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace quenfold::web::detail
