#include "lib/new_url_listener.h"

#include <string>

#include <nlohmann/json.hpp>

#include "lib/deep_link_handler.h"

namespace quenfold {
namespace {

// Accepts exactly one array of strings at the top level and stops the parse
// at anything else. The SAX parser is iterative, so deep nesting cannot
// exhaust the stack, and nothing but the strings is ever built.
class string_array_reader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> strings;

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool string(string_t& s) override {
    if (m_depth != 1)
      return false;
    strings.push_back(std::move(s));
    return true;
  }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool start_array(std::size_t) override {
    if (m_depth != 0 || m_seen_array)
      return false;
    m_depth = 1;
    m_seen_array = true;
    return true;
  }
  bool end_array() override {
    m_depth = 0;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int m_depth = 0;
  bool m_seen_array = false;
};

}  // namespace

std::optional<std::vector<web::url>> parse_new_url_payload(std::string_view payload) {
  // JSON text never holds a NUL byte (not as white space, not raw in a
  // string), and the JSON reader would take one as the end of its input.
  if (payload.find('\0') != std::string_view::npos)
    return std::nullopt;
  string_array_reader reader;
  // Strict: the whole input must be one JSON value; comments are not JSON.
  const bool ok = nlohmann::json::sax_parse(payload.begin(), payload.end(), &reader,
                                            nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok)
    return std::nullopt;
  std::vector<web::url> addresses;
  addresses.reserve(reader.strings.size());
  for (const auto& s : reader.strings) {
    auto parsed = web::parse(s);
    if (!parsed)
      return std::nullopt;
    addresses.push_back(std::move(parsed).value());
  }
  return addresses;
}

void on_new_url(shell::app& application, std::string_view payload) {
  const auto addresses = parse_new_url_payload(payload);
  if (!addresses)
    return;
  for (const auto& a : *addresses)
    handle_deep_link(application, a);
}

}  // namespace quenfold
