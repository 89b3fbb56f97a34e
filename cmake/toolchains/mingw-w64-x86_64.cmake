# Cross build for Windows x86-64 with Debian's mingw-w64 (posix threads
# variant, so std::thread and std::mutex work). Everything is linked
# statically, so the executables need no DLL besides the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_qf_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_qf_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_qf_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_qf_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_qf_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Windows 10 API level: per-monitor DPI contexts, LCIDToLocaleName, ...
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")

# Header-only packages come from Debian's /usr/include, which must not be on
# the cross include path (it holds glibc's headers). A shim folder in the
# build tree links only their header folders, and small package configs load
# Debian's own ones and point their include directories at the shim.
if(CMAKE_BINARY_DIR)
  set(_qf_shim "${CMAKE_BINARY_DIR}/cross-deps")
  file(MAKE_DIRECTORY "${_qf_shim}/include")
  foreach(_qf_dir nlohmann tl)
    if(NOT EXISTS "${_qf_shim}/include/${_qf_dir}" AND EXISTS "/usr/include/${_qf_dir}")
      file(CREATE_LINK "/usr/include/${_qf_dir}" "${_qf_shim}/include/${_qf_dir}" SYMBOLIC)
    endif()
  endforeach()
  foreach(_qf_pkg "nlohmann_json;nlohmann_json::nlohmann_json;nlohmann_jsonConfig;nlohmann_jsonConfigVersion"
                  "tl-expected;tl::expected;tl-expected-config;tl-expected-config-version")
    list(GET _qf_pkg 0 _qf_name)
    list(GET _qf_pkg 1 _qf_target)
    list(GET _qf_pkg 2 _qf_config)
    list(GET _qf_pkg 3 _qf_version)
    file(CONFIGURE OUTPUT "${_qf_shim}/${_qf_name}/${_qf_config}.cmake" CONTENT
"include(\"/usr/share/cmake/${_qf_name}/${_qf_config}.cmake\")
set_target_properties(${_qf_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${_qf_shim}/include\")
" @ONLY)
    file(CONFIGURE OUTPUT "${_qf_shim}/${_qf_name}/${_qf_version}.cmake" CONTENT
"include(\"/usr/share/cmake/${_qf_name}/${_qf_version}.cmake\")
" @ONLY)
    set(${_qf_name}_DIR "${_qf_shim}/${_qf_name}" CACHE PATH "" FORCE)
  endforeach()
endif()
