# CPack External generator script: turns the staged install tree into the
# per-user Windows installer with makensis (packaging/windows/quenfold.nsi).
# CPack runs it with the variables of CPackConfig.cmake, the staged tree in
# CPACK_TEMPORARY_DIRECTORY.
find_program(QUENFOLD_MAKENSIS makensis)
if(NOT QUENFOLD_MAKENSIS)
  message(FATAL_ERROR "makensis not found: install Debian's nsis package")
endif()

set(_stage "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT EXISTS "${_stage}/quenfold.exe")
  message(FATAL_ERROR "the staged tree has no quenfold.exe: ${_stage}")
endif()
set(_installer "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.exe")

execute_process(
  COMMAND "${QUENFOLD_MAKENSIS}" -V2 -WX -INPUTCHARSET UTF8
          "-DVERSION=${CPACK_PACKAGE_VERSION}"
          "-DVERSION_QUAD=${CPACK_QUENFOLD_VERSION_QUAD}"
          "-DAPP_ID=${CPACK_QUENFOLD_APP_ID}"
          "-DPRODUCT=${CPACK_QUENFOLD_PRODUCT_NAME}"
          "-DSCHEME=${CPACK_QUENFOLD_SCHEME}"
          "-DPUBLISHER=${CPACK_PACKAGE_VENDOR}"
          "-DHOMEPAGE=${CPACK_PACKAGE_HOMEPAGE_URL}"
          "-DICON=${CPACK_QUENFOLD_ICON}"
          "-DSTAGE=${_stage}"
          "-DOUTFILE=${_installer}"
          "${CPACK_QUENFOLD_NSIS_SCRIPT}"
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "makensis failed (${_status})")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${_installer}")
