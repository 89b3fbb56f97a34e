#include "shell/gtk/notification_prompt.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "shell/gtk/notification_permissions.h"
#include "shell/gtk/question_dialog.h"

namespace quenfold::shell::gtk {

struct notification_permissions::state {
  WebKitWebContext* context = nullptr;  // null once the owner is gone
  notification_store store;
  std::string domain;
  // The requests waiting for the dialog open for their origin.
  std::map<std::string, std::vector<glib::gobject_ptr<WebKitPermissionRequest>>, std::less<>>
      waiting;

  // New web processes get the answers, so a page can read its permission
  // without asking.
  void give_answers_to_engine() const {
    if (context == nullptr)
      return;
    GList* allowed = nullptr;
    GList* denied = nullptr;
    for (const auto& [origin, yes] : store.answers()) {
      WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(origin.c_str());
      if (yes)
        allowed = g_list_prepend(allowed, o);
      else
        denied = g_list_prepend(denied, o);
    }
    webkit_web_context_initialize_notification_permissions(context, allowed, denied);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(&webkit_security_origin_unref));
    g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(&webkit_security_origin_unref));
  }

  void settle(const std::string& origin, bool allowed, bool remember) {
    const auto it = waiting.find(origin);
    std::vector<glib::gobject_ptr<WebKitPermissionRequest>> requests;
    if (it != waiting.end()) {
      requests = std::move(it->second);
      waiting.erase(it);
    }
    if (remember) {
      if (auto saved = store.remember(origin, allowed); !saved)
        std::fprintf(stderr, "quenfold: %s\n", saved.error().message.c_str());
      give_answers_to_engine();
    }
    for (const auto& r : requests) {
      if (allowed)
        webkit_permission_request_allow(r.get());
      else
        webkit_permission_request_deny(r.get());
    }
  }
};

namespace {

// One open dialog; freed when the dialog goes. A dialog closed without an
// answer (its window went, or Escape) denies this time and remembers nothing.
struct prompt {
  std::weak_ptr<notification_permissions::state> owner;
  std::string origin;
  bool answered = false;

  static void on_response(GtkDialog* dialog, gint response, gpointer data) {
    try {
      auto* self = static_cast<prompt*>(data);
      if (auto s = self->owner.lock();
          s && (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT)) {
        self->answered = true;
        s->settle(self->origin, response == GTK_RESPONSE_ACCEPT, true);
      }
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing unwinds into GLib
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
  static void on_destroy(GtkWidget* /*dialog*/, gpointer data) {
    auto* self = static_cast<prompt*>(data);
    try {
      if (auto s = self->owner.lock(); s && !self->answered)
        s->settle(self->origin, false, false);
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing unwinds into GLib
    }
    delete self;
  }
};

void on_initialize(WebKitWebContext* /*context*/, gpointer data) {
  try {
    static_cast<notification_permissions::state*>(data)->give_answers_to_engine();
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing unwinds into GLib
  }
}

// The serialised origin of `address`; empty when it has none.
std::string origin_of(const char* address) {
  if (address == nullptr)
    return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(address);
  if (origin == nullptr)
    return {};
  glib::gchar_owner text(webkit_security_origin_to_string(origin));
  webkit_security_origin_unref(origin);
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

notification_permissions::notification_permissions(WebKitWebContext* context, std::string path,
                                                   std::string domain)
    : m_state(std::make_shared<state>(
          state{context, notification_store(std::move(path)), std::move(domain), {}})),
      m_initialize(context, g_signal_connect(context, "initialize-notification-permissions",
                                             G_CALLBACK(&on_initialize), m_state.get())) {
  // The context may have started a web process already.
  m_state->give_answers_to_engine();
}

notification_permissions::~notification_permissions() {
  m_initialize.disconnect();
  for (auto& [origin, requests] : m_state->waiting) {
    for (const auto& r : requests)
      webkit_permission_request_deny(r.get());
  }
  m_state->waiting.clear();
  m_state->context = nullptr;
}

bool notification_permissions::handle(GtkWindow* parent, WebKitWebView* view,
                                      WebKitPermissionRequest* request) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
    return false;
  // The engine does not say which document asked: the window's top document
  // is taken (frames cannot ask, see the web process extension).
  const std::string origin = origin_of(webkit_web_view_get_uri(view));
  state& s = *m_state;
  if (!notification_origin_may_ask(origin, s.domain)) {
    webkit_permission_request_deny(request);
    return true;
  }
  if (const auto known = s.store.answer(origin)) {
    if (*known)
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return true;
  }
  auto& queue = s.waiting[origin];
  queue.push_back(glib::gobject_ptr<WebKitPermissionRequest>::retain(request));
  if (queue.size() > 1)
    return true;  // the open dialog answers it too

  const std::string question = "Allow " + origin + " to show notifications?";
  GtkWidget* box = new_question_dialog(
      parent,
      {.primary = question.c_str(),
       .secondary = "The page can then tell you about new activity while the window is in the "
                    "background.",
       .title = "Notifications",
       .reject = "_Don't Allow",
       .accept = "_Allow"});
  auto* p = new prompt{m_state, origin, false};
  g_signal_connect(box, "response", G_CALLBACK(&prompt::on_response), p);
  g_signal_connect(box, "destroy", G_CALLBACK(&prompt::on_destroy), p);
  gtk_widget_show_all(box);
  return true;
}

}  // namespace quenfold::shell::gtk
