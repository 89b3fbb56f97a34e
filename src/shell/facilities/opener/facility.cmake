# The opener facility: commands, scopes and the OS interface (platform.h).
# The platforms' implementations of the interface live with their backends.
add_library(quenfold_facility_opener STATIC
  opener_facility.cc arguments.cc scope.cc opener_facility.h platform.h scope.h)
target_include_directories(quenfold_facility_opener PUBLIC "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(quenfold_facility_opener
  PUBLIC quenfold_shell_core quenfold_opener_link_rule
  PRIVATE quenfold_warnings)
