// The exported entry of the backend library (backend_library.h).
#include <new>
#include <type_traits>

#include "shell/gtk/backend_library.h"

extern "C" quenfold::shell::backend* quenfold_gtk_backend_create(
    const quenfold::shell::gtk::backend_options* options) noexcept {
  namespace gtk = quenfold::shell::gtk;
  // Checked against the type the loader calls through.
  static_assert(std::is_same_v<decltype(&quenfold_gtk_backend_create), gtk::backend_entry>);
  try {
    return new gtk::gtk_backend(options != nullptr ? *options : gtk::backend_options{});
  } catch (...) {
    return nullptr;
  }
}
