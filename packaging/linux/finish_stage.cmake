# CPack pre-build script of the Debian package: finishes the staged tree the
# way Debian's own tools (dh_strip, dh_fixperms) do, for every ELF file the
# project's install rules put there, whatever their target.
#
# - Executables lose their symbols; shared objects keep the dynamic ones they
#   need (--strip-unneeded). Both lose the .comment and .note sections, which
#   only name the tools that built them.
# - Shared objects are not executable (mode 0644).
#
# Input: CPACK_TEMPORARY_DIRECTORY (the staged tree) and CPACK_QUENFOLD_STRIP.
if(NOT CPACK_QUENFOLD_STRIP)
  message(FATAL_ERROR "no strip program: CMAKE_STRIP was not found when the tree was configured")
endif()
if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
  message(FATAL_ERROR "the staged tree is missing: ${CPACK_TEMPORARY_DIRECTORY}")
endif()

file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT _files)
foreach(_file IN LISTS _files)
  if(IS_SYMLINK "${_file}")
    continue()
  endif()
  # ELF magic, then the object type at offset 16 (little-endian: 2 is an
  # executable, 3 a shared object, which PIE executables are as well).
  file(READ "${_file}" _head LIMIT 18 HEX)
  if(NOT _head MATCHES "^7f454c46")
    continue()
  endif()
  string(SUBSTRING "${_head}" 32 4 _type)
  get_filename_component(_name "${_file}" NAME)
  set(_library FALSE)
  if(_type STREQUAL "0300" AND _name MATCHES "\\.so(\\.[0-9]+)*$")
    set(_library TRUE)
  endif()
  set(_options --remove-section=.comment --remove-section=.note)
  if(_library)
    list(APPEND _options --strip-unneeded)
  endif()
  execute_process(COMMAND "${CPACK_QUENFOLD_STRIP}" ${_options} "${_file}"
                  RESULT_VARIABLE _status ERROR_VARIABLE _error)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "strip failed on ${_file} (${_status}): ${_error}")
  endif()
  if(_library)
    file(CHMOD "${_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
