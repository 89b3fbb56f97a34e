# The shipped Windows executable: windows subsystem (no console), UTF-16
# entry point, 1 MiB main-thread stack reserve, static runtime libraries, and
# the icon, version and manifest resources.
set(QUENFOLD_ICON_FILE "${PROJECT_SOURCE_DIR}/resources/icons/icon.ico")
set(QUENFOLD_MANIFEST_FILE "${PROJECT_SOURCE_DIR}/resources/windows/quenfold.manifest")
configure_file("${PROJECT_SOURCE_DIR}/resources/windows/quenfold.rc.in"
               "${CMAKE_CURRENT_BINARY_DIR}/quenfold.rc" @ONLY)
set(QUENFOLD_WINDOWS_RC "${CMAKE_CURRENT_BINARY_DIR}/quenfold.rc" CACHE INTERNAL "")
set(QUENFOLD_WINDOWS_ENTRY "${CMAKE_CURRENT_SOURCE_DIR}/main_win.cc" CACHE INTERNAL "")

# Links `target` as a program of the windows subsystem with the process entry.
function(quenfold_windows_program target)
  target_sources(${target} PRIVATE "${QUENFOLD_WINDOWS_ENTRY}" "${QUENFOLD_WINDOWS_RC}")
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  target_link_options(${target} PRIVATE -municode -static -Wl,--stack,1048576)
  target_link_libraries(${target} PRIVATE quenfold_lib quenfold_shell_win32 quenfold_warnings)
endfunction()

add_executable(quenfold)
quenfold_windows_program(quenfold)
quenfold_beside_loader(quenfold)
