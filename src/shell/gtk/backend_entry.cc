// The exported entry of the backend library (backend_library.h).
#include <new>
#include <type_traits>

#include "shell/gtk/gtk_backend.h"
#include "shell/linux/backend_library.h"

extern "C" quenfold::shell::backend* quenfold_gtk_backend_create(
    const quenfold::shell::linux_os::backend_options* options) noexcept {
  namespace linux_os = quenfold::shell::linux_os;
  // Checked against the type the loader calls through.
  static_assert(std::is_same_v<decltype(&quenfold_gtk_backend_create), linux_os::backend_entry>);
  try {
    return new quenfold::shell::gtk::gtk_backend(options != nullptr ? *options
                                                                    : linux_os::backend_options{});
  } catch (...) {
    return nullptr;
  }
}
