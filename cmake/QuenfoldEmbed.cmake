# quenfold_embed_text(<target> <source-file> <namespace> <function>
#                     [REPLACE <token> <value> ...])
# Generates a C++ source that returns the file's bytes as a std::string_view
# from `<namespace>::<function>()`. The generated source declares nothing
# else: the caller declares the function, in a header when several sources use
# it (window_icon.h, transport.h), else at the top of the one source that does
# (app.cc, gtk_backend.cc).
# REPLACE pairs substitute build-time settings (e.g. the service domain) into
# the text. The file is read at build time, so it stays the one source of truth.
function(quenfold_embed_text target source ns func)
  cmake_parse_arguments(ARG "" "" "REPLACE" ${ARGN})
  get_filename_component(base "${source}" NAME)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${base}.cc")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DIN=${source}" "-DOUT=${out}" "-DNS=${ns}" "-DFUNC=${func}"
            "-DREPLACE=${ARG_REPLACE}" -P "${QUENFOLD_EMBED_SCRIPT}"
    DEPENDS "${source}" "${QUENFOLD_EMBED_SCRIPT}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/replace_tokens.cmake"
    COMMENT "Embedding ${base}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
set(QUENFOLD_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake" CACHE INTERNAL "")
