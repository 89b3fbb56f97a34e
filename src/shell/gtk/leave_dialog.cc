/*
 * Puts a yes-or-no question over a window and carries the answer to the WebKit script dialog
 * waiting for it. The user's response and the destructor both go through close(), which takes the
 * widget down and answers the engine; only a response goes on to the callback.
 */
#include "shell/gtk/leave_dialog.h"

#include <utility>

#include "shell/gtk/question_dialog.h"
#include "shell/linux/glib_callback.h"

namespace quenfold::shell::gtk {

leave_dialog::leave_dialog(GtkWindow* parent, WebKitScriptDialog* dialog, answer_callback answered)
    : m_script_dialog(webkit_script_dialog_ref(dialog)), m_answered(std::move(answered)) {
  GtkWidget* box = new_question_dialog(parent, {.primary = "Leave this page?",
                                                .secondary = "Changes you made may not be saved.",
                                                .title = "Leave page",
                                                .reject = "_Stay on Page",
                                                .accept = "_Leave Page"});
  m_box = glib::gobject_ptr<GtkWidget>::retain(box);
  const gulong id =
      g_signal_connect(box, "response", G_CALLBACK(glib::thunk<&leave_dialog::on_response>), this);
  m_response.emplace(box, id);
}

leave_dialog::~leave_dialog() {
  close(false);
}

void leave_dialog::show() {
  if (m_box)
    gtk_widget_show_all(m_box.get());
}

void leave_dialog::on_response(GtkDialog* /*dialog*/, gint response) {
  // Any other response, such as the one from closing the dialog window, counts as staying.
  const bool leave = response == GTK_RESPONSE_ACCEPT;
  if (!m_script_dialog)
    return;
  close(leave);
  // The last use of this object: the callback may drop it.
  const answer_callback answered = std::move(m_answered);
  if (answered)
    answered(leave);
}

void leave_dialog::close(bool leave) {
  m_response.reset();
  if (m_box) {
    gtk_widget_destroy(m_box.get());
    m_box.reset();
  }
  // An empty handle means the engine already has its answer, so the destructor running after a
  // response does not give a second one.
  if (!m_script_dialog)
    return;
  webkit_script_dialog_confirm_set_confirmed(m_script_dialog.get(), leave ? TRUE : FALSE);
  webkit_script_dialog_close(m_script_dialog.get());
  m_script_dialog.reset();
}

}  // namespace quenfold::shell::gtk
