# SPDX-License-Identifier: GPL-3.0-or-later
# Run at every build (cmake -P): writes OUTPUT, a C++ source whose SourceRevision() answers what
# `git describe` says of the checkout in SOURCE_DIR, or "" outside a checkout or without git. The file is
# rewritten only when its text changes, so a build in an unchanged checkout recompiles nothing.
# Inputs: SOURCE_DIR, OUTPUT, GIT_EXECUTABLE (may be empty).
set(revision "")
if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --always --dirty
    OUTPUT_VARIABLE revision
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    set(revision "")
  endif()
endif()
# A tag name may hold characters that a C++ string would have to escape; a description needs none.
string(REGEX REPLACE "[^A-Za-z0-9._+/-]" "" revision "${revision}")

set(text "// The description of the checkout this program was built from (generated at build time).
#include \"common/version.h\"

namespace korvex {

const char* SourceRevision() {
  return \"${revision}\";
}

}  // namespace korvex
")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
