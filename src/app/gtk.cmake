# The shipped executable on Linux: the GTK + WebKitGTK backend and the Linux
# OS services.
add_executable(quenfold main_linux.cc)
target_link_libraries(quenfold PRIVATE quenfold_lib quenfold_shell_gtk quenfold_shell_linux_services quenfold_warnings)
