// The GTK + WebKitGTK backend as a shared library of the program: where the
// executable finds it and the one function it exports. The executable links
// only GLib and GIO; it loads this library once it knows it runs as the
// first instance, so a launch that hands over never maps GTK or the engine.
#pragma once

#include "shell/core/backend.h"
#include "shell/linux/backend_options.h"

namespace quenfold::shell::linux_os {

// The library's place relative to the folder of the executable, in the build
// tree as in the installed package, beside the web process extension's
// folder. A folder of its own: a library directly in /usr/lib/quenfold would
// make the package call ldconfig, which a private library does not need.
inline constexpr char kBackendLibrary[] = "../lib/quenfold/backend/libquenfold-gtk-backend.so";

// The exported entry: a new backend for `options`, owned by the caller, or
// null when it cannot be made. Never throws.
inline constexpr char kBackendEntry[] = "quenfold_gtk_backend_create";
using backend_entry = backend* (*)(const backend_options* options) noexcept;

}  // namespace quenfold::shell::linux_os

// Defined by the backend library only (its one exported symbol); the
// executable finds it with dlsym.
extern "C" __attribute__((visibility("default"))) quenfold::shell::backend*
quenfold_gtk_backend_create(const quenfold::shell::linux_os::backend_options* options) noexcept;
