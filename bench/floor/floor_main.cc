// The floor of the start-up benchmark: one GTK window with one WebKitGTK web
// view on the address given, the engine's defaults, and nothing else. What
// Quenfold costs beyond this is what Quenfold adds.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("quenfold_bench_floor: cannot open the display\n", stderr);
    return 1;
  }
  if (argc != 2) {
    std::fputs("usage: quenfold_bench_floor ADDRESS\n", stderr);
    return 2;
  }
  // The toplevel belongs to GTK and the view to the window; both live until
  // the process ends.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quenfold floor");
  // The same inner size as Quenfold's window, so both paint the same area.
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
