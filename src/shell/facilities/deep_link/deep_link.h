// The deep-link facility: the URL schemes this program handles, the intake of
// argument lists (its own command line at start, later launches' through the
// single-instance handoff), the current deep-link list, and the new-URL event
// that announces each accepted deep link.
//
// Settings (the facility's configuration entry):
//   {"desktop": {"schemes": ["quenfold"]}}              one protocol description
//   {"desktop": [{"schemes": ["a"]}, {"schemes": ["b"]}]}  a list of them
// The configured schemes are all `schemes` entries in order. A scheme must be
// a lower-case URL scheme (a letter, then letters, digits, '+', '-', '.'):
// parsing lower-cases a link's scheme, and the text names OS registration
// entries, so anything else is rejected when the facility is initialised.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "shell/core/app.h"
#include "shell/core/facility.h"
#include "shell/facilities/deep_link/scheme_registrar.h"
#include "web/url.h"

namespace quenfold::shell::deep_link {

// The event raised for each accepted deep link. Its payload is compact JSON:
// an array holding the link's serialised address, e.g. ["quenfold://x?code=1"].
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The configured schemes, in order, from the facility's settings. JSON null
// (no settings) gives nullopt: the facility then takes no deep link at all.
// A malformed entry is an error naming what is wrong.
result<std::optional<std::vector<std::string>>> parse_settings(const nlohmann::json& settings);

// Whether `scheme` is acceptable as a configured scheme (see above).
bool is_valid_scheme(std::string_view scheme) noexcept;

// The deep link an argument list carries: the list's only argument after the
// program path, parsed as an absolute address, whose scheme is one of
// `schemes`. nullopt otherwise (no argument, two or more, not an address,
// another scheme). Arguments are UTF-8; invalid bytes are read as U+FFFD.
std::optional<web::url> deep_link_in(std::span<const std::string> args,
                                     std::span<const std::string> schemes);

class deep_link_facility final : public facility {
 public:
  // The facility's name and the key of its configuration entry.
  static constexpr std::string_view kName = "deep-link";

  // `startup_args`: this process's command line, program path first, taken
  // in at initialisation. `registrar` may be null: this platform then has no
  // registration, and register_all_schemes() succeeds without writing.
  deep_link_facility(std::vector<std::string> startup_args,
                     std::shared_ptr<scheme_registrar> registrar);

  // Reads the settings, then takes in the start-up argument list.
  result<void> initialize(app& application, const nlohmann::json& settings) override;

  // Main thread. When the list carries a deep link (see deep_link_in), makes
  // it the current list, under the list's lock, and raises kNewUrlEvent with
  // it. Anything else is ignored without a trace. Needs initialize() first;
  // before it, or without settings, nothing is taken.
  void accept_argument_list(std::span<const std::string> args);

  // The current deep-link list: nullopt until a link has been accepted, then
  // a list holding the last accepted one. Any thread.
  std::optional<std::vector<web::url>> current() const;

  // Registers every configured scheme in order through the registrar, with
  // the application's identifier, and returns the first error, stopping there.
  tl::expected<void, registration_error> register_all_schemes() const;

  const std::vector<std::string>& schemes() const noexcept { return m_schemes; }

 private:
  std::vector<std::string> m_startup_args;
  std::shared_ptr<scheme_registrar> m_registrar;
  app* m_app = nullptr;
  bool m_configured = false;
  std::vector<std::string> m_schemes;
  mutable std::mutex m_mutex;
  std::optional<std::vector<web::url>> m_current;  // guarded by m_mutex
};

}  // namespace quenfold::shell::deep_link
