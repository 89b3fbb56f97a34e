// The OS services of the opener facility: opening an address with the user's
// default handler and showing items, selected, in the system file manager.
// One implementation per platform; tests use a recording one.
//
// Threading: every function is called on one of the shell's worker threads,
// never on the main thread, possibly on two workers at once. An
// implementation keeps no state between calls, or guards it itself.
//
// Errors are values: nothing throws. A failure caused by a system error code
// is reported as the system's text for the code followed by " (os error N)",
// see os_error_text().
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "shell/base/result.h"

namespace quenfold::shell::opener {

// Why one folder could not be shown.
struct reveal_failure {
  enum class kind : std::uint8_t {
    // An item (or the folder) could not be turned into something the file
    // manager accepts, e.g. "Failed to convert path 'C:\x' to ITEMIDLIST".
    // The call answers this message and shows no further folder.
    bad_item,
    // The file manager itself failed (not running, refused the request).
    // Not reported to the page: the remaining folders are still shown and
    // the call succeeds. The message is kept for diagnostics only.
    file_manager,
  };
  kind what = kind::file_manager;
  std::string message;
};

using reveal_result = tl::expected<void, reveal_failure>;

class platform {
 public:
  virtual ~platform() = default;

  // Asks the OS to open `address` with the default handler of its scheme:
  // the browser for web addresses, the mail program for "mailto:", the
  // telephone handler for "tel:". `address` is the page's text, already
  // admitted by the open scope; pass it on byte for byte (as UTF-16 on
  // Windows), never through a shell or a command line, and never re-parse or
  // normalise it.
  //
  // Must not wait for the handler to start or finish: success means the
  // system accepted the request. A refusal by the system is an error whose
  // message has the form of os_error_text(). On Windows this is
  // ShellExecuteExW without initialising COM first; on Linux the default
  // handler's asynchronous launch for a URI.
  virtual result<void> open_url(std::string_view address) = 0;

  // Shows `folder` in the file manager with `items` selected. `folder` is an
  // absolute path; `items` are absolute paths directly inside it, at least
  // one, in the page's order (duplicates possible). The facility has already
  // checked that every item exists. Called once per folder, folders in the
  // order their first item was given.
  //
  // Return kind::bad_item for an item the platform cannot address (the
  // facility answers that message), kind::file_manager when the file manager
  // refused or is missing (the facility goes on). May wait for the request to
  // be delivered, not for the user. On Windows: COM initialised on this
  // thread for the call, SHOpenFolderAndSelectItems; on Linux: the
  // file-manager ShowItems request over the session bus.
  virtual reveal_result reveal_in_folder(const std::filesystem::path& folder,
                                         std::span<const std::filesystem::path> items) = 0;
};

// "<text> (os error <code>)": the form of every system error answered to a
// page, e.g. "No such file or directory (os error 2)".
inline std::string os_error_text(std::string_view text, long long code) {
  std::string s(text);
  s += " (os error ";
  s += std::to_string(code);
  s += ')';
  return s;
}

inline std::string os_error_text(const std::error_code& code) {
  return os_error_text(code.message(), code.value());
}

}  // namespace quenfold::shell::opener
