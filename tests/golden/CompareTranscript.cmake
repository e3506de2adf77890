# Makes the transcript of CAPTURE into OUT and compares it with the golden one beside the
# capture (CAPTURE.chk); with UPDATE set it writes the golden one instead.
if(UPDATE)
  execute_process(COMMAND ${EMULATOR} "${TOOL}" "${CAPTURE}" "${CAPTURE}.chk" RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "transcript of ${CAPTURE} failed: ${rc}")
  endif()
  return()
endif()

execute_process(COMMAND ${EMULATOR} "${TOOL}" "${CAPTURE}" "${OUT}" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "transcript of ${CAPTURE} failed: ${rc}")
endif()
if(NOT EXISTS "${CAPTURE}.chk")
  message(FATAL_ERROR "${CAPTURE}.chk is missing: build the golden-update target to make it")
endif()
execute_process(COMMAND diff -u "${CAPTURE}.chk" "${OUT}" OUTPUT_VARIABLE difference
  RESULT_VARIABLE rc)
if(rc)
  # The head of the difference is enough to see what changed; the whole file is in OUT.
  string(SUBSTRING "${difference}" 0 20000 head)
  message(NOTICE "${head}")
  message(FATAL_ERROR "${OUT} differs from ${CAPTURE}.chk (the head of the diff is above)")
endif()
