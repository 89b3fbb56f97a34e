# The web engine's SDK for the Windows build: restored with the .NET client
# into the build tree at configure time (nothing of it is committed), then
#   quenfold_webview2_sdk   interface target: the SDK's COM header (as a system
#                           header), the EventToken.h shim, and the generated
#                           interface identifiers (webview2/uuids.h)
#   quenfold_webview2_bases interface target: adds webview2/unimplemented.h,
#                           E_NOTIMPL bases for test doubles of the interfaces
#   QUENFOLD_WEBVIEW2_LOADER   the redistributable loader DLL (x64)
#   QUENFOLD_WEBVIEW2_LICENSE  its licence text
include_guard(GLOBAL)

# The one place the SDK version is pinned.
set(QUENFOLD_WEBVIEW2_VERSION "1.0.4314.35")

set(_qf_wv2_here "${CMAKE_CURRENT_LIST_DIR}/webview2")
set(_qf_wv2_work "${CMAKE_BINARY_DIR}/webview2-sdk")
set(_qf_wv2_root "${_qf_wv2_work}/packages/microsoft.web.webview2/${QUENFOLD_WEBVIEW2_VERSION}")

if(NOT EXISTS "${_qf_wv2_root}/build/native/include/WebView2.h")
  find_program(QUENFOLD_DOTNET dotnet)
  if(NOT QUENFOLD_DOTNET)
    message(FATAL_ERROR "The Windows build restores the web engine SDK with the .NET SDK's "
                        "`dotnet` client, which is not installed (see scripts/install-deps.sh).")
  endif()
  file(MAKE_DIRECTORY "${_qf_wv2_work}/project")
  configure_file("${_qf_wv2_here}/sdk.csproj" "${_qf_wv2_work}/project/sdk.csproj" COPYONLY)
  message(STATUS "Restoring the web engine SDK ${QUENFOLD_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            "${QUENFOLD_DOTNET}" restore "${_qf_wv2_work}/project/sdk.csproj"
            --packages "${_qf_wv2_work}/packages"
            "-p:QuenfoldWebView2Version=${QUENFOLD_WEBVIEW2_VERSION}"
    RESULT_VARIABLE _qf_wv2_status
    OUTPUT_VARIABLE _qf_wv2_output
    ERROR_VARIABLE _qf_wv2_output)
  if(NOT _qf_wv2_status EQUAL 0 OR NOT EXISTS "${_qf_wv2_root}/build/native/include/WebView2.h")
    message(FATAL_ERROR "Restoring the web engine SDK failed (${_qf_wv2_status}):\n${_qf_wv2_output}")
  endif()
endif()

set(QUENFOLD_WEBVIEW2_LOADER "${_qf_wv2_root}/build/native/x64/WebView2Loader.dll" CACHE INTERNAL "")
set(QUENFOLD_WEBVIEW2_LICENSE "${_qf_wv2_root}/LICENSE.txt" CACHE INTERNAL "")
foreach(_qf_file "${QUENFOLD_WEBVIEW2_LOADER}" "${QUENFOLD_WEBVIEW2_LICENSE}")
  if(NOT EXISTS "${_qf_file}")
    message(FATAL_ERROR "The web engine SDK lacks ${_qf_file}")
  endif()
endforeach()

# EventToken.h in the case the SDK header spells it.
set(_qf_wv2_shim "${_qf_wv2_work}/shim")
configure_file("${_qf_wv2_here}/EventToken.h" "${_qf_wv2_shim}/EventToken.h" COPYONLY)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_qf_wv2_gen "${_qf_wv2_work}/generated")
set(_qf_wv2_header "${_qf_wv2_root}/build/native/include/WebView2.h")
add_custom_command(
  OUTPUT "${_qf_wv2_gen}/webview2/uuids.h" "${_qf_wv2_gen}/webview2/unimplemented.h"
  COMMAND "${Python3_EXECUTABLE}" "${_qf_wv2_here}/com_bases.py" "${_qf_wv2_header}"
          "${_qf_wv2_gen}/webview2"
  DEPENDS "${_qf_wv2_here}/com_bases.py" "${_qf_wv2_header}"
  COMMENT "Generating the engine SDK's interface identifiers"
  VERBATIM)
add_custom_target(quenfold_webview2_generated
  DEPENDS "${_qf_wv2_gen}/webview2/uuids.h" "${_qf_wv2_gen}/webview2/unimplemented.h")

add_library(quenfold_webview2_sdk INTERFACE)
target_include_directories(quenfold_webview2_sdk SYSTEM INTERFACE
  "${_qf_wv2_shim}" "${_qf_wv2_root}/build/native/include" "${_qf_wv2_gen}")
add_dependencies(quenfold_webview2_sdk quenfold_webview2_generated)
add_library(quenfold_webview2_bases INTERFACE)
target_link_libraries(quenfold_webview2_bases INTERFACE quenfold_webview2_sdk)
