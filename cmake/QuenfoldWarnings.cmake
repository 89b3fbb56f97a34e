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
