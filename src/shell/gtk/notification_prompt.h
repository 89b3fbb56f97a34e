// The notification permission of the service's pages: the engine's requests
// answered from the remembered answers, else by asking the user in a small
// dialog naming the requesting origin (Allow / Don't Allow). The engine shows
// granted notifications through the desktop's notification service.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/linux/glib_owner.h"

namespace quenfold::shell::gtk {

class notification_permissions {
 public:
  // Answers are kept in the file `path`; only origins of `domain` may ask.
  notification_permissions(WebKitWebContext* context, std::string path, std::string domain);
  ~notification_permissions();
  notification_permissions(const notification_permissions&) = delete;
  notification_permissions& operator=(const notification_permissions&) = delete;

  // A request of the top document of `view`, shown in `parent`. Requests of
  // other kinds are left to the engine (false).
  bool handle(GtkWindow* parent, WebKitWebView* view, WebKitPermissionRequest* request);

  struct state;

 private:
  std::shared_ptr<state> m_state;
  glib::signal_connection m_initialize;
};

}  // namespace quenfold::shell::gtk
