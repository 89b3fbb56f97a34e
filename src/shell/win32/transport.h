// The bridge's transport over the engine's message channel (transport.js,
// embedded at build time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quenfold::shell::win32 {

// The script as embedded; "@MAX_BODY@" in it stands for the body limit.
std::string_view transport_script();

// One message of the transport script: "<call number>\n<body>", the body as
// the bridge wrote it, so that its size is known without reading it.
struct transport_message {
  std::int64_t call = 0;
  std::size_t body_at = 0;  // offset of the body in the message
  bool too_large = false;   // the body is over the bridge's limit
};
// nullopt for a message of any other form (a page's own postMessage).
std::optional<transport_message> read_transport_message(std::string_view text) noexcept;

}  // namespace quenfold::shell::win32
