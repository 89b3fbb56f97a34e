// The bridge's transport over the engine's message channel (transport.js,
// embedded at build time).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quenfold::shell::win32 {

// The script as embedded; "@MAX_BODY@" in it stands for the body limit.
std::string_view transport_script();

// One message of the transport script: "<id>\n<body>", the body as the bridge
// wrote it, so that its size is known without reading it. The id (the
// document's random prefix, "-" and the call's number) is echoed in the
// answer; it is at most kMaxTransportId characters of [0-9a-f-].
inline constexpr std::size_t kMaxTransportId = 40;
struct transport_message {
  std::string_view id;      // within the message
  std::size_t body_at = 0;  // offset of the body in the message
  bool too_large = false;   // the body is over the bridge's limit
};
// nullopt for a message of any other form (a page's own postMessage).
std::optional<transport_message> read_transport_message(std::string_view text) noexcept;

}  // namespace quenfold::shell::win32
