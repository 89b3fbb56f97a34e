# Script mode helper of quenfold_embed_text: writes the bytes of IN as an array.
list(LENGTH REPLACE n)
if(n EQUAL 0)
  # Binary-safe path: the bytes as they are on disk (carriage returns kept).
  file(READ "${IN}" hex HEX)
else()
  include("${CMAKE_CURRENT_LIST_DIR}/replace_tokens.cmake")
  file(READ "${IN}" text)
  quenfold_apply_replacements(text)
  string(HEX "${text}" hex)
endif()
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN}; do not edit.\n#include <string_view>\n\nnamespace ${NS} {\nstd::string_view ${FUNC}();\nnamespace {\nconstexpr unsigned char kData[] = {${bytes} 0};\n}  // namespace\nstd::string_view ${FUNC}() { return {reinterpret_cast<const char*>(kData), ${size}}; }\n}  // namespace ${NS}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
