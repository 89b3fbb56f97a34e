/*
 * Builds and shows the dialog in the constructor, refreshes its bar from update() at a limited
 * rate, and turns a response of the dialog into a call of the cancel function. The destructor
 * takes the dialog away.
 */
#include "shell/gtk/download_progress.h"

#include <utility>

namespace quenfold::shell::gtk {
namespace {

// The bar and its text change at most this often.
constexpr gint64 kUpdateMicros = gint64{100} * 1000;

}  // namespace

download_progress::download_progress(GtkWindow* parent, const std::string& name,
                                     std::function<void()> cancel)
    : m_cancel(std::move(cancel)) {
  GtkWidget* box =
      gtk_dialog_new_with_buttons("Downloading", parent, GTK_DIALOG_DESTROY_WITH_PARENT, "_Cancel",
                                  GTK_RESPONSE_CANCEL, nullptr);
  // GTK may destroy the dialog earlier, with its parent for instance; the extra reference keeps
  // the pointer valid for the destructor.
  m_dialog = glib::gobject_ptr<GtkWidget>::retain(box);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(box));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  gtk_box_set_spacing(GTK_BOX(area), 8);
  GtkWidget* label = gtk_label_new(name.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  m_bar = gtk_progress_bar_new();
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(m_bar), TRUE);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(m_bar), "Starting");
  gtk_widget_set_size_request(m_bar, 320, -1);
  // The box takes the floating references of both widgets, so m_bar is borrowed and is not
  // released here.
  gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), m_bar, FALSE, FALSE, 0);
  m_response.emplace(
      box, g_signal_connect(box, "response", G_CALLBACK(&download_progress::on_response), this));
  gtk_widget_show_all(box);
}

download_progress::~download_progress() {
  // Disconnected first, so that no response can reach this object while the dialog is being
  // destroyed.
  m_response.reset();
  if (GTK_IS_WIDGET(m_dialog.get()))
    gtk_widget_destroy(m_dialog.get());
}

void download_progress::update(std::uint64_t received, std::uint64_t total) {
  const gint64 now = g_get_monotonic_time();
  // Updates inside the 100 ms window are dropped, not queued, so the bar can lag slightly behind
  // the last amount received.
  if (now - m_last_update < kUpdateMicros)
    return;
  m_last_update = now;
  const glib::gchar_owner got(g_format_size(received));
  std::string text(got.get());
  // A total that is unknown or already exceeded gives no usable fraction, so the bar only pulses.
  // With 500,000 of 2,000,000 bytes the fraction is 0.25.
  if (total > 0 && received <= total) {
    const glib::gchar_owner all(g_format_size(total));
    text += std::string(" of ") + all.get();
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_bar),
                                  static_cast<double>(received) / static_cast<double>(total));
  } else {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(m_bar));
  }
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(m_bar), text.c_str());
}

void download_progress::on_response(GtkDialog* /*dialog*/, gint /*response*/, gpointer self) {
  try {
    // Any answer (Cancel, Escape, the close button) cancels; the download's
    // end takes the dialog away.
    auto* p = static_cast<download_progress*>(self);
    if (p->m_cancel)
      p->m_cancel();
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing unwinds into GLib
  }
}

}  // namespace quenfold::shell::gtk
