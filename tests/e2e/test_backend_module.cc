// A stand-in backend library for the loader's tests: it exports the backend
// library's entry and makes a headless backend. A data home of "fail-loop"
// makes that backend's loop fail; "no-backend" makes the entry return null.
#include "shell/headless/headless_backend.h"
#include "shell/linux/backend_library.h"

extern "C" quenfold::shell::backend* quenfold_gtk_backend_create(
    const quenfold::shell::linux_os::backend_options* options) noexcept {
  namespace headless = quenfold::shell::headless;
  try {
    if (options->data_home == "no-backend")
      return nullptr;
    headless::options o;
    if (options->data_home == "fail-loop")
      o.fail_create_loop = "no display here";
    return new headless::headless_backend(o);
  } catch (...) {
    return nullptr;
  }
}
