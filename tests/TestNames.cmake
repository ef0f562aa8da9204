# Fails when a ctest name carries a row's raw bytes ("24-byte object <46-78
# ...>"): such a name changes with every build, so a test cannot be asked for
# by its name, nor its history followed. Runs `ctest -N` in BUILD.
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${status})")
endif()
string(REGEX MATCHALL "[^\n]*-byte object <[^\n]*" raw "${listing}")
if(raw)
  list(JOIN raw "\n" lines)
  message(FATAL_ERROR "test names with raw bytes:\n${lines}")
endif()
