// The modal two-answer question the GTK backend asks before leaving a page
// and before letting a site show notifications.
#pragma once

#include <gtk/gtk.h>

namespace quenfold::shell::gtk {

// The texts of a question; the answers are GTK mnemonics ("_Leave Page").
struct question_text {
  const char* primary;
  const char* secondary;
  const char* title;
  const char* reject;
  const char* accept;
};

// A new modal question over `parent` (destroyed with it), not yet shown:
// "response" gives GTK_RESPONSE_ACCEPT or GTK_RESPONSE_REJECT, and
// GTK_RESPONSE_REJECT is the default. The texts are shown as given, never
// read as a format.
GtkWidget* new_question_dialog(GtkWindow* parent, const question_text& text);

}  // namespace quenfold::shell::gtk
