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

# The installer records each file's modification time and sets it when it
# installs the file: with SOURCE_DATE_EPOCH set, every staged file carries
# that time, so two builds of the same sources make the same installer.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: $ENV{SOURCE_DATE_EPOCH}")
  endif()
  execute_process(COMMAND find "${_stage}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                  RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "could not set the staged files' times (${_status})")
  endif()
endif()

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
