# Joins the PEM root certificates of ROOTS_DIR (sorted, so the output is reproducible) into a
# C++ source holding them as one byte array; run at build time by CMakeLists.txt.
# A byte array rather than a string literal: compilers cap the length of a literal.
file(GLOB roots LIST_DIRECTORIES false "${ROOTS_DIR}/*.crt")
list(SORT roots)
list(LENGTH roots count)
if(count EQUAL 0)
  message(FATAL_ERROR "no root certificates in ${ROOTS_DIR}")
endif()

set(pem "")
foreach(root IN LISTS roots)
  file(READ "${root}" text)
  string(APPEND pem "${text}")
  if(NOT text MATCHES "\n$")
    string(APPEND pem "\n")
  endif()
endforeach()

string(LENGTH "${pem}" size)
file(WRITE "${OUTPUT}.pem" "${pem}")
file(READ "${OUTPUT}.pem" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${count} certificates in ${ROOTS_DIR}; do not edit.
#include \"api/builtin_roots.hpp\"

namespace geoquill {
namespace {
const unsigned char ROOTS[] = {
${bytes}0x00};
}  // namespace

std::string_view builtin_roots_pem() {
    return {reinterpret_cast<const char*>(ROOTS), sizeof(ROOTS) - 1};
}

}  // namespace geoquill
")
file(REMOVE "${OUTPUT}.pem")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
