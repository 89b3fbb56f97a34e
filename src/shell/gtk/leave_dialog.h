// The question a page's beforeunload handler asks before the page is left: a
// modal dialog over the window, answered by the user, or closed with the page
// kept when the window no longer needs the answer.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>

#include "shell/linux/glib_owner.h"

namespace quenfold::shell::gtk {

class leave_dialog {
 public:
  // Called once with the user's answer (true: leave the page), after the
  // engine has it; it may drop the dialog.
  using answer_callback = std::function<void(bool leave)>;

  // Builds the question over `parent` for the engine's `dialog`; show() opens it.
  leave_dialog(GtkWindow* parent, WebKitScriptDialog* dialog, answer_callback answered);
  // Closes a question still open, the page kept, without calling back.
  ~leave_dialog();
  leave_dialog(const leave_dialog&) = delete;
  leave_dialog& operator=(const leave_dialog&) = delete;

  void show();

 private:
  void on_response(GtkDialog* dialog, gint response);
  // Takes the dialog down and gives the engine `leave`.
  void close(bool leave);

  glib::gobject_ptr<GtkWidget> m_box;
  unique_handle<WebKitScriptDialog*, &webkit_script_dialog_unref> m_script_dialog;
  std::optional<glib::signal_connection> m_response;
  answer_callback m_answered;
};

}  // namespace quenfold::shell::gtk
