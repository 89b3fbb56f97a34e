# Warning flags shared by every target of the project.
add_library(quenfold_warnings INTERFACE)
if(MSVC)
  target_compile_options(quenfold_warnings INTERFACE /W4 $<$<BOOL:${QUENFOLD_WERROR}>:/WX>)
else()
  target_compile_options(quenfold_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-qual -Wformat=2
    -Wimplicit-fallthrough -Wmissing-declarations
    $<$<BOOL:${QUENFOLD_WERROR}>:-Werror>)
endif()

# Adds every sub-folder of DIR that has a CMakeLists.txt, so that test, fuzz and
# bench areas can grow without editing a shared list.
function(quenfold_add_subdirectories dir)
  file(GLOB children RELATIVE "${dir}" "${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${dir}/${child}" AND EXISTS "${dir}/${child}/CMakeLists.txt")
      add_subdirectory("${dir}/${child}")
    endif()
  endforeach()
endfunction()
