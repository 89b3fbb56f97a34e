// Frames never ask for the notification permission: the UI process cannot
// tell which document of a page asked, so a frame's request would be shown
// under the window's top origin. In every frame other than the top one the
// page's Notification.requestPermission answers "denied" without asking; it
// is replaced before any script of the frame runs and cannot be put back.
#include "shell/gtk/web_extension/frame_permissions.h"

#include "shell/linux/glib_owner.h"

namespace quenfold::shell::gtk {
namespace {

constexpr char kDenyInFrame[] = R"JS((function () {
  const N = globalThis.Notification;
  if (typeof N !== 'function') return;
  const answer = Promise.resolve('denied');
  const requestPermission = function requestPermission(callback) {
    if (typeof callback === 'function') answer.then(callback);
    return answer;
  };
  Object.defineProperty(N, 'requestPermission',
    { value: requestPermission, writable: false, configurable: false, enumerable: true });
})();)JS";

}  // namespace

void deny_notification_requests_in_frame(WebKitFrame* frame) {
  if (webkit_frame_is_main_frame(frame))
    return;
  auto context = glib::gobject_ptr<JSCContext>::adopt(webkit_frame_get_js_context(frame));
  if (!context)
    return;
  auto result =
      glib::gobject_ptr<JSCValue>::adopt(jsc_context_evaluate(context.get(), kDenyInFrame, -1));
  if (jsc_context_get_exception(context.get()) != nullptr)
    jsc_context_clear_exception(context.get());
}

}  // namespace quenfold::shell::gtk
