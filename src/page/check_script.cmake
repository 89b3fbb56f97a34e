# Build-time check of a page script: the text that gets embedded (IN with the
# REPLACE pairs applied, as quenfold_embed_text does) must be pure ASCII without
# NUL, below MAX bytes, and keep no unsubstituted @TOKEN@. Writes STAMP on
# success so the check reruns only when the script changes.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/replace_tokens.cmake")
file(READ "${IN}" text)
quenfold_apply_replacements(text)
string(HEX "${text}" hex)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
if(NOT size LESS MAX)
  message(FATAL_ERROR "${IN}: ${size} bytes once filled in, must stay below ${MAX}")
endif()
if(NOT hex MATCHES "^(0[1-9a-f]|[1-7][0-9a-f])*$")
  message(FATAL_ERROR "${IN}: not pure ASCII")
endif()
if(text MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "${IN}: unsubstituted token ${CMAKE_MATCH_0}")
endif()
file(WRITE "${STAMP}" "${size}\n")
