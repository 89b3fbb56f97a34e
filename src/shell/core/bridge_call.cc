#include "shell/core/bridge_call.h"

#include <cstddef>
#include <cstdio>

#include "web/ascii.h"

namespace quenfold::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Compares without an early exit, so the time taken does not tell how much
// of a guessed key was right.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// The code unit of a "\uXXXX" escape whose backslash is at `at`, or -1.
int escape_at(std::string_view s, std::size_t at) noexcept {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u')
    return -1;
  int value = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!web::detail::is_hex(s[i]))
      return -1;
    value = value * 16 + web::detail::hex_value(s[i]);
  }
  return value;
}

bool is_high_surrogate(int u) noexcept {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(int u) noexcept {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Where a lone surrogate was found, by the message members that hold it.
struct lone_surrogates {
  bool in_name = false;
  std::optional<bridge_call::bad_text> in_args;
};

// The member name written by a JSON string literal, or nullopt.
std::optional<std::string> member_name(std::string_view literal) {
  auto parsed = nlohmann::json::parse(literal, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_string())
    return std::nullopt;
  return parsed.get<std::string>();
}

// Rewrites every lone surrogate escape in the strings of `text` as "\uFFFD"
// (same length, so the text stays valid JSON of the same shape) and says in
// which members of the message they were. Only the two outer levels are
// tracked: the message's members, and the members of its `args`. Malformed
// text is scanned without reading past its end; the JSON parse that follows
// rejects it.
lone_surrogates rewrite_lone_surrogates(std::string& text) {
  struct level {
    bool object = false;
    bool expecting_key = false;
    std::string_view key;  // literal of the current member name
  };
  lone_surrogates found;
  level levels[2];
  std::size_t depth = 0;
  const std::string_view s = text;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '{' || c == '[') {
      if (depth < 2)
        levels[depth] = level{c == '{', c == '{', {}};
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth > 0)
        --depth;
    } else if (c == ':' || c == ',') {
      if (depth >= 1 && depth <= 2 && levels[depth - 1].object)
        levels[depth - 1].expecting_key = c == ',';
    } else if (c == '"') {
      const std::size_t open = i;
      int first_lone = -1;
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] != '\\')
          continue;
        const int unit = escape_at(s, i);
        if (unit < 0) {
          ++i;  // a one-character escape such as \" or \\ .
          continue;
        }
        if (is_high_surrogate(unit) && is_low_surrogate(escape_at(s, i + 6))) {
          i += 11;  // a pair: one code point
          continue;
        }
        if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
          if (first_lone < 0)
            first_lone = unit;
          text.replace(i + 2, 4, "FFFD");
        }
        i += 5;
      }
      const std::string_view literal = s.substr(open, i + 1 - open);
      const bool is_key =
          depth >= 1 && depth <= 2 && levels[depth - 1].object && levels[depth - 1].expecting_key;
      if (is_key)
        levels[depth - 1].key = literal;
      if (first_lone < 0 || depth == 0 || (depth == 1 && is_key))
        continue;
      const auto member = member_name(levels[0].key);
      if (member == "name") {
        found.in_name = true;
      } else if (member == "args" && !found.in_args) {
        std::optional<std::string> arg;
        if (depth >= 2 && levels[1].object)
          arg = member_name(depth == 2 && is_key ? literal : levels[1].key);
        char reason[48];
        std::snprintf(reason, sizeof reason, "lone surrogate U+%04X in a string", first_lone);
        found.in_args = bridge_call::bad_text{arg.value_or("args"), reason};
      }
    }
  }
  return found;
}

bool may_hold_surrogate_escape(std::string_view body) noexcept {
  return body.find("\\ud") != std::string_view::npos || body.find("\\uD") != std::string_view::npos;
}

// Keeps the message's `key` and `name` members (the last of each, as the
// parse does) and drops every other value as it is read.
class envelope_reader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  enum class kind { absent, string, other };
  struct member {
    kind type = kind::absent;
    std::string text;
  };

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& s) override {
    if (m_depth == 1 && m_current != nullptr) {
      m_current->type = kind::string;
      m_current->text = std::move(s);
      m_current = nullptr;
    }
    return m_depth > 0;
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (m_depth == 1)
      m_current = k == "key" ? &key_member : k == "name" ? &name_member : nullptr;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  member key_member;
  member name_member;

 private:
  // A scalar at the top level is no message.
  bool value() {
    mark_other();
    return m_depth > 0;
  }
  bool open(bool object) {
    if (m_depth == 0 && !object)
      return false;
    mark_other();
    ++m_depth;
    return true;
  }
  bool close() {
    --m_depth;
    return true;
  }
  void mark_other() {
    if (m_depth == 1 && m_current != nullptr) {
      m_current->type = kind::other;
      m_current->text.clear();
      m_current = nullptr;
    }
  }

  std::size_t m_depth = 0;
  member* m_current = nullptr;
};

}  // namespace

tl::expected<std::string, bridge_call_fault> read_bridge_call_name(std::string_view body,
                                                                   std::string_view key) {
  lone_surrogates lone;
  envelope_reader reader;
  bool parsed = false;
  if (may_hold_surrogate_escape(body)) {
    std::string text(body);
    lone = rewrite_lone_surrogates(text);
    parsed = nlohmann::json::sax_parse(text, &reader);
  } else {
    parsed = nlohmann::json::sax_parse(body, &reader);
  }
  using kind = envelope_reader::kind;
  if (!parsed || reader.key_member.type != kind::string || !same_key(reader.key_member.text, key)) {
    return tl::unexpected(bridge_call_fault::unanswered);
  }
  if (reader.name_member.type != kind::string || lone.in_name)
    return tl::unexpected(bridge_call_fault::bad_name);
  return std::move(reader.name_member.text);
}

tl::expected<bridge_call, bridge_call_fault> parse_bridge_call(std::string_view body,
                                                               std::string_view key) {
  lone_surrogates lone;
  nlohmann::json message;
  if (may_hold_surrogate_escape(body)) {
    std::string text(body);
    lone = rewrite_lone_surrogates(text);
    message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  } else {
    message = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  }
  // Only the page-side bridge knows the key; anything else goes unanswered.
  if (!message.is_object())
    return tl::unexpected(bridge_call_fault::unanswered);
  const auto key_it = message.find("key");
  if (key_it == message.end() || !key_it->is_string() ||
      !same_key(key_it->get_ref<const std::string&>(), key)) {
    return tl::unexpected(bridge_call_fault::unanswered);
  }

  const auto name_it = message.find("name");
  if (name_it == message.end() || !name_it->is_string() || lone.in_name)
    return tl::unexpected(bridge_call_fault::bad_name);
  bridge_call call;
  call.name = std::move(name_it->get_ref<std::string&>());
  // Moved, not copied: copying is recursive, and a page can send arguments
  // nested deeply enough to overflow the main thread's stack.
  if (const auto a = message.find("args"); a != message.end() && !a->is_null())
    call.args = std::move(*a);
  call.bad_args = std::move(lone.in_args);
  return call;
}

std::optional<command_name> split_command_name(std::string_view name) noexcept {
  if (!name.starts_with(kPluginPrefix))
    return std::nullopt;
  const std::string_view rest = name.substr(kPluginPrefix.size());
  const std::size_t bar = rest.find('|');
  command_name out{rest.substr(0, bar), {}};
  if (bar != std::string_view::npos) {
    const std::string_view after = rest.substr(bar + 1);
    out.command = after.substr(0, after.find('|'));
  }
  return out;
}

std::string plugin_command_name(std::string_view group, std::string_view command) {
  std::string name(kPluginPrefix);
  name.append(group).append("|").append(command);
  return name;
}

}  // namespace quenfold::shell
