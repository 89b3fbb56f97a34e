/*
 * Builds the question on GTK's stock message dialog and leaves showing it and handling its
 * response to the caller.
 */
#include "shell/gtk/question_dialog.h"

namespace quenfold::shell::gtk {

GtkWidget* new_question_dialog(GtkWindow* parent, const question_text& text) {
  // The text goes in as an argument of "%s", so a percent sign in an address is shown as it is.
  GtkWidget* box =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_NONE, "%s", text.primary);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", text.secondary);
  gtk_window_set_title(GTK_WINDOW(box), text.title);
  // Pairs of label and response, ended by the null.
  gtk_dialog_add_buttons(GTK_DIALOG(box), text.reject, GTK_RESPONSE_REJECT, text.accept,
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_REJECT);
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  return box;
}

}  // namespace quenfold::shell::gtk
