// The small dialog a running download shows: its name, how much has come,
// and Cancel.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/linux/glib_owner.h"

namespace quenfold::shell::gtk {

class download_progress {
 public:
  // Shown at once over `parent`; `cancel` runs when the user cancels (the
  // Cancel button, Escape or closing the dialog).
  download_progress(GtkWindow* parent, const std::string& name, std::function<void()> cancel);
  ~download_progress();
  download_progress(const download_progress&) = delete;
  download_progress& operator=(const download_progress&) = delete;

  // `received` bytes of `total` (0 when the length is not known).
  void update(std::uint64_t received, std::uint64_t total);

 private:
  static void on_response(GtkDialog* dialog, gint response, gpointer self);

  glib::gobject_ptr<GtkWidget> m_dialog;
  GtkWidget* m_bar = nullptr;
  std::function<void()> m_cancel;
  std::optional<glib::signal_connection> m_response;
  gint64 m_last_update = 0;
};

}  // namespace quenfold::shell::gtk
