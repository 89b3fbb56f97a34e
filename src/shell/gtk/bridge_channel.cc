#include "shell/gtk/bridge_channel.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/gtk/bridge_protocol.h"
#include "shell/linux/glib_owner.h"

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
  pending_reply(glib::gobject_ptr<WebKitUserMessage> message, std::thread::id main_thread)
      : m_message(std::move(message)), m_main(main_thread) {}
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
};

}  // namespace

bool receive_bridge_call(WebKitUserMessage* message, window_sink& sink,
                         std::thread::id main_thread) {
  const char* name = webkit_user_message_get_name(message);
  if (name == nullptr || std::string_view(name) != proto::kCallMessage)
    return false;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
    send_reply(message, false, "malformed bridge call");
    return true;
  }
  const char* origin = nullptr;
  const char* body = nullptr;
  g_variant_get(parameters, "(&s&s)", &origin, &body);
  auto pending = std::make_shared<pending_reply>(
      glib::gobject_ptr<WebKitUserMessage>::retain(message), main_thread);
  sink.on_bridge_request({origin, body}, [pending](bool ok, const std::string& payload) {
    pending->answer(ok, payload);
  });
  return true;
}

}  // namespace quenfold::shell::gtk
