// What the web process extension and the UI process agree on for bridge
// calls. Constants only: the extension is a separate shared library and links
// nothing of the backend.
#pragma once

#include <cstddef>

namespace quenfold::shell::gtk::bridge_protocol {

// Extension -> web view: one call, parameters "(ss)": the calling document's
// origin as the engine serialises it, and the message text of the page-side
// bridge.
inline constexpr char kCallMessage[] = "quenfold.bridge-call";
// Extension -> web view, no reply: a document saw a trusted pointer or key
// event; parameter "b": whether it is the main frame's document.
inline constexpr char kGestureMessage[] = "quenfold.gesture";
// Extension -> web view, no reply, no parameters: a text field of a document
// got the focus, the first in that document (the window loads the
// spell-checker then).
inline constexpr char kEditingMessage[] = "quenfold.editing";
// Web view -> extension, the reply to a call; parameter "s": the result's
// JSON text (kReplyOk) or the error message (kReplyError).
inline constexpr char kReplyOk[] = "ok";
inline constexpr char kReplyError[] = "error";
// The own property of a top-level document's global object under which the
// extension leaves the native transport function; the transport script takes
// it and deletes it before any page script runs.
inline constexpr char kTransportProperty[] = "__quenfold_transport__";
// A call carries one JSON message; anything larger is refused where it is
// made, and again in the UI process (the core's body limit, the same value).
inline constexpr std::size_t kMaxBody = std::size_t{4} * 1024 * 1024;
// The extension's folder, relative to the folder of the executable (the
// build tree lays it out the same way as the installed package).
inline constexpr char kExtensionFolder[] = "../lib/quenfold/web-extensions";
inline constexpr char kExtensionFile[] = "libquenfold-web-extension.so";

}  // namespace quenfold::shell::gtk::bridge_protocol
