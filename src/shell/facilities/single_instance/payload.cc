#include "shell/facilities/single_instance/payload.h"

namespace quenfold::shell::single_instance {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it does
// not start with one. The lead byte fixes the length and the second byte's
// range (no overlongs, no surrogates, nothing above U+10FFFF).
std::size_t valid_sequence_length(std::string_view s, std::size_t& invalid_length) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t need = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 < 0x80) {
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    lower = b0 == 0xE0 ? 0xA0 : 0x80;
    upper = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    lower = b0 == 0xF0 ? 0x90 : 0x80;
    upper = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    invalid_length = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= s.size())
      break;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lower || b > upper)
      break;
    lower = 0x80;
    upper = 0xBF;
  }
  if (i == need + 1)
    return i;
  // The maximal invalid subpart: the lead byte and the continuation bytes
  // that fitted; the byte that broke it starts the next sequence.
  invalid_length = i;
  return 0;
}

constexpr int kNoForbiddenByte = -1;

// Appends `field` with each invalid UTF-8 sequence, and each byte equal to
// `forbidden` (an ASCII byte or kNoForbiddenByte), as U+FFFD.
void append_sanitized(std::string_view field, int forbidden, std::string& out) {
  std::size_t i = 0;
  while (i < field.size()) {
    // Fast path over plain ASCII.
    std::size_t run = i;
    while (run < field.size() && static_cast<unsigned char>(field[run]) < 0x80 &&
           field[run] != forbidden) {
      ++run;
    }
    out.append(field.data() + i, run - i);
    i = run;
    if (i >= field.size())
      break;
    if (field[i] == forbidden) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = valid_sequence_length(field.substr(i), bad);
    if (n > 0) {
      out.append(field.data() + i, n);
      i += n;
    } else {
      out += kReplacement;
      i += bad;
    }
  }
}

}  // namespace

object_names names_for(std::string_view identifier) {
  const std::string id(identifier);
  return {id, id + "-sim", id + "-sic", id + "-siw"};
}

std::string encode_payload(std::string_view working_directory, std::span<const std::string> args) {
  std::string out;
  append_sanitized(working_directory, '\0', out);
  for (const auto& a : args) {
    out += '\0';
    append_sanitized(a, '\0', out);
  }
  return out;
}

std::optional<launch> decode_payload(std::uint64_t form, std::string_view payload) {
  char separator = '\0';
  if (form == kBarSeparatedForm) {
    separator = '|';
    payload = payload.substr(0, payload.find('\0'));
  } else if (form != kNulSeparatedForm) {
    return std::nullopt;
  }
  // The separators are ASCII, so splitting the raw bytes first and decoding
  // each field gives what decoding first would: no UTF-8 sequence spans one.
  launch result;
  bool first = true;
  while (true) {
    const std::size_t sep = payload.find(separator);
    std::string field;
    append_sanitized(payload.substr(0, sep), kNoForbiddenByte, field);
    if (first) {
      result.working_directory = std::move(field);
      first = false;
    } else {
      result.args.push_back(std::move(field));
    }
    if (sep == std::string_view::npos)
      break;
    payload.remove_prefix(sep + 1);
  }
  return result;
}

}  // namespace quenfold::shell::single_instance
