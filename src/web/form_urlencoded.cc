#include "web/form_urlencoded.h"

#include <cstddef>

#include "web/ascii.h"
#include "web/utf8.h"

namespace quenfold::web {
namespace {

std::string decode(std::string_view text) {
  std::string plus_as_space(text);
  for (char& c : plus_as_space) {
    if (c == '+')
      c = ' ';
  }
  const std::string bytes = percent_decode(plus_as_space);
  std::string out;
  out.reserve(bytes.size());
  detail::append_utf8_decoded(bytes, out);
  return out;
}

void append_serialized(std::string& out, std::string_view bytes) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    if (kept) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && detail::is_hex(text[i + 1]) &&
        detail::is_hex(text[i + 2])) {
      bytes.push_back(
          static_cast<char>(detail::hex_value(text[i + 1]) * 16 + detail::hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return bytes;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos)
      amp = input.size();
    const std::string_view piece = input.substr(start, amp - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(decode(piece), std::string());
      } else {
        out.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
      }
    }
    start = amp + 1;
  }
  return out;
}

std::string serialize_form_urlencoded_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_serialized(out, bytes);
  return out;
}

std::string serialize_form_urlencoded(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first)
      out.push_back('&');
    first = false;
    append_serialized(out, name);
    out.push_back('=');
    append_serialized(out, value);
  }
  return out;
}

}  // namespace quenfold::web
