# The shipped executable on Linux: GLib, GIO and the backend-neutral code.
# The GTK + WebKitGTK backend is a library beside it, loaded by a first
# instance only (src/shell/linux/backend_library.h); building the executable
# builds it and the web process extension.
add_executable(quenfold main_linux.cc)
target_link_libraries(quenfold PRIVATE quenfold_lib quenfold_shell_linux quenfold_warnings)
add_dependencies(quenfold quenfold_gtk_backend quenfold_web_extension)
