# Writes the system desktop entry at install time, when the prefix is known.
# Input: QUENFOLD_APP_ID, QUENFOLD_PRODUCT_NAME,
# QUENFOLD_SCHEME, QUENFOLD_BINDIR, QUENFOLD_ENTRY_TEMPLATE,
# QUENFOLD_ENTRY_OUTPUT and the install script's CMAKE_INSTALL_PREFIX.
#
# The Exec value is the one the program writes into the per-user entry
# (exec_value_for in src/shell/linux/scheme_registrar.cc): the
# executable's path as one argument, double-quoted only when it holds a
# character the Desktop Entry rules reserve, then %u. Also written: the
# launch alias named the application identifier itself (QUENFOLD_ALIAS_*),
# which gtk-launch finds by that name.
if(IS_ABSOLUTE "${QUENFOLD_BINDIR}")
  set(_executable "${QUENFOLD_BINDIR}/quenfold")
else()
  set(_executable "${CMAKE_INSTALL_PREFIX}/${QUENFOLD_BINDIR}/quenfold")
endif()
# A path needing escapes inside the quotes (or not printable ASCII) is refused
# rather than written into an entry that would start something else.
string(REGEX MATCH "[\"`$\\\\%]" _special "${_executable}")
if(_special OR NOT _executable MATCHES "^[ -~]+$")
  message(FATAL_ERROR "the executable path cannot be named in a desktop entry: ${_executable}")
endif()
if(_executable MATCHES "[ '><~|&;*?#()]")
  set(QUENFOLD_DESKTOP_EXEC "\"${_executable}\" %u")
else()
  set(QUENFOLD_DESKTOP_EXEC "${_executable} %u")
endif()
configure_file("${QUENFOLD_ENTRY_TEMPLATE}" "${QUENFOLD_ENTRY_OUTPUT}" @ONLY)
configure_file("${QUENFOLD_ALIAS_TEMPLATE}" "${QUENFOLD_ALIAS_OUTPUT}" @ONLY)
