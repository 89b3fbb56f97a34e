#include "shell/facilities/deep_link/deep_link.h"

#include <utility>

#include "web/ascii.h"

namespace quenfold::shell::deep_link {
namespace {

bool is_lower_alpha(char c) {
  return c >= 'a' && c <= 'z';
}
using web::detail::is_digit;

result<void> append_schemes(const nlohmann::json& protocol, std::vector<std::string>& out) {
  if (!protocol.is_object())
    return fail("deep-link settings: a protocol description must be an object");
  const auto it = protocol.find("schemes");
  if (it == protocol.end())
    return {};
  if (!it->is_array())
    return fail("deep-link settings: `schemes` must be a list of strings");
  for (const auto& s : *it) {
    if (!s.is_string())
      return fail("deep-link settings: `schemes` must be a list of strings");
    const auto& text = s.get_ref<const std::string&>();
    if (!is_valid_scheme(text))
      return fail("deep-link settings: invalid scheme `" + text + "`");
    out.push_back(text);
  }
  return {};
}

}  // namespace

bool is_valid_scheme(std::string_view scheme) noexcept {
  if (scheme.empty() || !is_lower_alpha(scheme.front()))
    return false;
  for (const char c : scheme) {
    if (!is_lower_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return true;
}

result<std::optional<std::vector<std::string>>> parse_settings(const nlohmann::json& settings) {
  if (settings.is_null())
    return std::nullopt;
  if (!settings.is_object())
    return fail("deep-link settings must be an object");
  std::vector<std::string> schemes;
  const auto desktop = settings.find("desktop");
  if (desktop != settings.end()) {
    if (desktop->is_array()) {
      for (const auto& protocol : *desktop) {
        if (auto ok = append_schemes(protocol, schemes); !ok)
          return tl::unexpected(std::move(ok.error()));
      }
    } else if (auto ok = append_schemes(*desktop, schemes); !ok) {
      return tl::unexpected(std::move(ok.error()));
    }
  }
  return schemes;
}

std::optional<web::url> deep_link_in(std::span<const std::string> args,
                                     std::span<const std::string> schemes) {
  // Only the whole list decides: exactly one argument after the program path.
  if (args.size() != 2)
    return std::nullopt;
  auto parsed = web::parse(args[1]);
  if (!parsed)
    return std::nullopt;
  for (const auto& s : schemes) {
    if (parsed->scheme() == s)
      return std::move(parsed).value();
  }
  return std::nullopt;
}

deep_link_facility::deep_link_facility(std::vector<std::string> startup_args,
                                       std::shared_ptr<scheme_registrar> registrar)
    : m_startup_args(std::move(startup_args)), m_registrar(std::move(registrar)) {}

result<void> deep_link_facility::initialize(app& application, const nlohmann::json& settings) {
  auto schemes = parse_settings(settings);
  if (!schemes)
    return tl::unexpected(std::move(schemes.error()));
  m_app = &application;
  m_configured = schemes->has_value();
  if (m_configured)
    m_schemes = std::move(**schemes);
  accept_argument_list(m_startup_args);
  return {};
}

void deep_link_facility::accept_argument_list(std::span<const std::string> args) {
  if (m_app == nullptr || !m_configured)
    return;
  auto link = deep_link_in(args, m_schemes);
  if (!link)
    return;
  // The href is ASCII (the serialiser percent-encodes everything else), and
  // the replace handler keeps dump() from throwing whatever it holds.
  const std::string payload = nlohmann::json::array({link->href()})
                                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  {
    std::lock_guard lock(m_mutex);
    m_current = std::vector<web::url>{std::move(*link)};
  }
  m_app->emit(kNewUrlEvent, payload);
}

std::optional<std::vector<web::url>> deep_link_facility::current() const {
  std::lock_guard lock(m_mutex);
  return m_current;
}

tl::expected<void, registration_error> deep_link_facility::register_all_schemes() const {
  if (!m_registrar || m_app == nullptr)
    return {};
  const std::string& identifier = m_app->config().identifier;
  const std::string& product = m_app->config().product_name;
  for (const auto& s : m_schemes) {
    auto done = m_registrar->register_scheme({s, identifier, product});
    if (!done)
      return done;
  }
  return {};
}

}  // namespace quenfold::shell::deep_link
