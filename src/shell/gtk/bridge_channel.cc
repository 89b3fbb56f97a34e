#include "shell/gtk/bridge_channel.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/gtk/bridge_protocol.h"
#include "shell/linux/glib_owner.h"
#include "web/url.h"

namespace quenfold::shell::gtk {
namespace {

namespace proto = bridge_protocol;

void send_reply(WebKitUserMessage* message, bool ok, std::string_view payload) {
  // A user message carries UTF-8 only; the core's texts are, but an error
  // message may quote a page's bytes.
  glib::gchar_owner valid(g_utf8_make_valid(payload.data(), static_cast<gssize>(payload.size())));
  // Both are floating; the reply takes them.
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new(ok ? proto::kReplyOk : proto::kReplyError,
                                                         g_variant_new_string(valid.get())));
}

// The answer of one bridge call; a call the core drops is answered with
// "no answer" when the last copy of its reply goes.
class pending_reply {
 public:
  pending_reply(glib::gobject_ptr<WebKitUserMessage> message, std::thread::id main_thread,
                bridge_call_slots::slot slot)
      : m_message(std::move(message)), m_main(main_thread), m_slot(std::move(slot)) {}
  pending_reply(const pending_reply&) = delete;
  pending_reply& operator=(const pending_reply&) = delete;
  ~pending_reply() {
    if (m_answered || !m_message)
      return;
    if (std::this_thread::get_id() == m_main) {
      send_reply(m_message.get(), false, "no answer");
      return;
    }
    // Only the main thread may touch the engine.
    glib::post_to_main(nullptr, [message = std::move(m_message)] {
      send_reply(message.get(), false, "no answer");
    });
  }

  // Main thread (the core posts replies there).
  void answer(bool ok, const std::string& payload) {
    if (m_answered)
      return;
    m_answered = true;
    send_reply(m_message.get(), ok, payload);
  }

 private:
  glib::gobject_ptr<WebKitUserMessage> m_message;
  std::thread::id m_main;
  bool m_answered = false;
  // Held until the call is answered or dropped.
  bridge_call_slots::slot m_slot;
};

}  // namespace

std::string document_origin_of(std::string_view address) {
  auto parsed = web::parse(address);
  if (!parsed)
    return "null";
  std::string origin = parsed->origin();
  if (origin != "null" || parsed->host().empty() || parsed->scheme() == "blob")
    return origin;
  origin.assign(parsed->scheme());
  origin += "://";
  origin += parsed->host();
  if (const auto port = parsed->port()) {
    origin += ':';
    origin += std::to_string(*port);
  }
  return origin;
}

bool receive_bridge_call(WebKitUserMessage* message, const bridge_view& view) {
  static_assert(proto::kMaxBody == kMaxBridgeBody);
  const char* name = webkit_user_message_get_name(message);
  if (name == nullptr || std::string_view(name) != proto::kCallMessage)
    return false;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
    send_reply(message, false, "malformed bridge call");
    return true;
  }
  // Nothing of the body is copied or read before these checks.
  const glib::unique_variant origin_value(g_variant_get_child_value(parameters, 0));
  const glib::unique_variant body_value(g_variant_get_child_value(parameters, 1));
  gsize origin_size = 0;
  gsize body_size = 0;
  const char* origin = g_variant_get_string(origin_value.get(), &origin_size);
  const char* body = g_variant_get_string(body_value.get(), &body_size);
  if (body_size > kMaxBridgeBody) {
    send_reply(message, false, kBridgeTooLarge);
    return true;
  }
  // The web process reads the origin; one that runs a page's code could
  // claim any. The UI process's own record of the view decides.
  if (view.committed_origin.empty() ||
      std::string_view(origin, origin_size) != view.committed_origin) {
    std::fprintf(
        stderr,
        "Quenfold: refused a bridge call that claims the origin %s from a view showing "
        "%s\n",
        std::string(origin, std::min<gsize>(origin_size, 200)).c_str(),
        view.committed_origin.empty() ? "nothing yet" : std::string(view.committed_origin).c_str());
    send_reply(message, false, "the call's origin is not the document's");
    return true;
  }
  auto slot = view.slots.take();
  if (!slot) {
    send_reply(message, false, kBridgeTooManyCalls);
    return true;
  }
  auto pending = std::make_shared<pending_reply>(
      glib::gobject_ptr<WebKitUserMessage>::retain(message), view.main_thread, std::move(*slot));
  view.sink.on_bridge_request(
      {std::string(origin, origin_size), std::string(body, body_size)},
      [pending](bool ok, const std::string& payload) { pending->answer(ok, payload); });
  return true;
}

}  // namespace quenfold::shell::gtk
