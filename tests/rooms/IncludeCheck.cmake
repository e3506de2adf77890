# Preprocesses `#include "HEADER"` against VIEW alone; VERDICT refused: it must fail, naming
# HEADER as not found; allowed: it must pass.
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/probe.cpp" "#include \"${HEADER}\"\n")
execute_process(COMMAND "${CXX}" -std=c++20 -E -I "${VIEW}" "${WORK}/probe.cpp"
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(VERDICT STREQUAL "refused")
  string(FIND "${err}" "${HEADER}" named)
  if(rc EQUAL 0 OR named EQUAL -1 OR NOT err MATCHES "No such file|not found")
    message(FATAL_ERROR "${VIEW}: the include of ${HEADER} was not refused\n${err}")
  endif()
elseif(NOT rc EQUAL 0)
  message(FATAL_ERROR "${VIEW}: the include of ${HEADER} should build\n${err}")
endif()
