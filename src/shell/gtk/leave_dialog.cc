#include "shell/gtk/leave_dialog.h"

#include <utility>

#include "shell/linux/glib_callback.h"

namespace quenfold::shell::gtk {

leave_dialog::leave_dialog(GtkWindow* parent, WebKitScriptDialog* dialog, answer_callback answered)
    : m_script_dialog(webkit_script_dialog_ref(dialog)), m_answered(std::move(answered)) {
  GtkWidget* box =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_NONE, "%s", "Leave this page?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                           "Changes you made may not be saved.");
  gtk_window_set_title(GTK_WINDOW(box), "Leave page");
  gtk_dialog_add_buttons(GTK_DIALOG(box), "_Stay on Page", GTK_RESPONSE_REJECT, "_Leave Page",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_REJECT);
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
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
  if (!m_script_dialog)
    return;
  webkit_script_dialog_confirm_set_confirmed(m_script_dialog.get(), leave ? TRUE : FALSE);
  webkit_script_dialog_close(m_script_dialog.get());
  m_script_dialog.reset();
}

}  // namespace quenfold::shell::gtk
