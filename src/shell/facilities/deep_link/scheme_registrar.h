// The OS service that makes the operating system start this program for an
// address of a URL scheme. One implementation per platform; the facility only
// calls it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quenfold::shell::deep_link {

// Why a registration failed.
struct registration_error {
  enum class kind : std::uint8_t {
    executable_path,  // the program's own executable path cannot be determined
    os_call,          // a registry / desktop-database operation failed
  };
  kind what = kind::os_call;
  // The platform's error code (a Windows error code, an errno value), 0 if none.
  std::uint32_t os_code = 0;
  // Which operation failed, for diagnostics; never contains user data.
  std::string detail;
};

// What one registration is about.
struct registration_request {
  std::string_view scheme;        // lower-case, already validated by the facility
  std::string_view identifier;    // the application identifier, e.g. "com.quenfold.desktop"
  std::string_view product_name;  // e.g. "Quenfold" (a desktop entry's Name)
};

class scheme_registrar {
 public:
  virtual ~scheme_registrar() = default;

  // Writes the per-user registration that makes the OS start the running
  // executable, with the address as the only argument after the program path,
  // for addresses of `request.scheme`. Existing entries are overwritten, so the
  // registration always names the executable that ran last. The first failing
  // step ends the call and is returned; steps done before it stay done.
  //
  // Called on the main thread from the setup hook, once per configured scheme,
  // after the main window exists. It may block for the time the OS calls take
  // (no network, no user interaction) and must not call back into the shell.
  // The caller ignores failures; they must never end the process.
  virtual tl::expected<void, registration_error> register_scheme(
      const registration_request& request) = 0;
};

}  // namespace quenfold::shell::deep_link
