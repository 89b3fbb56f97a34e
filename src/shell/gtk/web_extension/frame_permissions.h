// What the web process extension does in frames other than the top one.
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace quenfold::shell::gtk {

// In a frame other than the main one, makes Notification.requestPermission
// answer "denied" without asking; called when the frame's global object is
// made, before any of its scripts run.
void deny_notification_requests_in_frame(WebKitFrame* frame);

}  // namespace quenfold::shell::gtk
