# cmake -DROOT=<source tree> [-DSTAMP=<file>] -P check_layers.cmake
#
# Fails when a source of a layer includes a header of a layer above it, or of
# another layer at the same height, and when backend-neutral code includes a
# platform header. The layers, lowest first (docs/architecture.md):
#
#   0  src/web, src/shell/base           (neither includes the other)
#   1  src/shell/os                      (the core's OS services)
#   2  src/shell/core
#   3  src/shell/facilities
#   4  src/shell/linux                   (the Linux OS services, no GTK)
#   5  src/shell/headless, src/shell/gtk, src/shell/win32   (backends; win32
#      holds the Windows OS services too)
#   6  config, src/page
#   7  src/lib
#   8  src/app
#
# Project includes are written from the source root ("shell/core/app.h") or,
# for config/, from the project root ("config/config.h"). Tests, fuzz targets
# and benchmarks are outside the layers and may include anything.
cmake_minimum_required(VERSION 3.25)

# Layer of a folder below ROOT or of an include path; "" when it is none.
function(quenfold_layer_of path out_name out_rank)
  set(name "")
  set(rank "")
  if(path MATCHES "^(src/)?web/")
    set(name web)
    set(rank 0)
  elseif(path MATCHES "^(src/)?shell/base/")
    set(name shell/base)
    set(rank 0)
  elseif(path MATCHES "^(src/)?shell/os/")
    set(name shell/os)
    set(rank 1)
  elseif(path MATCHES "^(src/)?shell/core/")
    set(name shell/core)
    set(rank 2)
  elseif(path MATCHES "^(src/)?shell/facilities/")
    set(name shell/facilities)
    set(rank 3)
  elseif(path MATCHES "^(src/)?shell/linux/")
    set(name shell/linux)
    set(rank 4)
  elseif(path MATCHES "^(src/)?shell/(headless|gtk|win32)/")
    set(name "shell/${CMAKE_MATCH_2}")
    set(rank 5)
  elseif(path MATCHES "^config/")
    set(name config)
    set(rank 6)
  elseif(path MATCHES "^(src/)?page/")
    set(name page)
    set(rank 6)
  elseif(path MATCHES "^(src/)?lib/")
    set(name lib)
    set(rank 7)
  elseif(path MATCHES "^(src/)?app/")
    set(name app)
    set(rank 8)
  endif()
  set(${out_name} "${name}" PARENT_SCOPE)
  set(${out_rank} "${rank}" PARENT_SCOPE)
endfunction()

set(layer_dirs src/web src/shell/base src/shell/os src/shell/core src/shell/facilities src/shell/linux
               src/shell/headless src/shell/gtk src/shell/win32 config src/page src/lib src/app)
# Backend-neutral code; platform files within it are named for their platform
# and chosen by CMake.
set(neutral_dirs src/web src/shell/base src/shell/os src/shell/core src/shell/facilities src/lib config)
set(platform_header "^[ \t]*#[ \t]*include[ \t]*[<\"](windows\\.h|gtk/|gdk/|glib|gio/|webkit|unicode/)")

set(bad "")
foreach(dir IN LISTS layer_dirs)
  if(NOT IS_DIRECTORY "${ROOT}/${dir}")
    continue()
  endif()
  file(GLOB_RECURSE files "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cc" "${ROOT}/${dir}/*.in")
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel "${ROOT}" "${f}")
    quenfold_layer_of("${rel}" own own_rank)
    file(STRINGS "${f}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
      quenfold_layer_of("${target}" other other_rank)
      if(other STREQUAL "" OR other STREQUAL own)
        continue()
      endif()
      if(NOT other_rank LESS own_rank)
        list(APPEND bad "${rel} (${own}) includes ${target} (${other})")
      endif()
    endforeach()

    list(FIND neutral_dirs "${dir}" neutral)
    if(NOT neutral EQUAL -1 AND NOT f MATCHES "_(win|linux|posix|icu)\\.cc$")
      file(STRINGS "${f}" platform REGEX "${platform_header}")
      if(platform)
        list(APPEND bad "${rel} is backend-neutral and includes a platform header: ${platform}")
      endif()
    endif()
  endforeach()
endforeach()

if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "includes that cross the layers (lowest first: web and shell base, "
                      "shell OS services, shell core, facilities, Linux OS services, backends, "
                      "config and page, lib, app):\n  ${text}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
