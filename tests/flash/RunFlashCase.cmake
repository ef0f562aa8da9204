# One case of quarn-flash's command line: runs FLASH with ARGS (separated by
# '|'), under RUNNER when one is given, and fails unless it exits with EXIT
# and its output matches the regular expression EXPECT. Without EXPECT_ERR,
# EXPECT is matched against standard output and standard error together, in
# the order written; with it, EXPECT against standard output alone and
# EXPECT_ERR against standard error. Windows' line ends count as plain ones.
string(REPLACE "|" ";" arguments "${ARGS}")
if(DEFINED EXPECT_ERR)
  execute_process(COMMAND ${RUNNER} ${FLASH} ${arguments} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
else()
  execute_process(COMMAND ${RUNNER} ${FLASH} ${arguments} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(errors "")
endif()
string(REPLACE "\r\n" "\n" output "${output}")
string(REPLACE "\r\n" "\n" errors "${errors}")
if(NOT status STREQUAL EXIT)
  message(FATAL_ERROR "exit status ${status}, expected ${EXIT}; output:\n${output}\nerrors:\n${errors}")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "output does not match \"${EXPECT}\":\n${output}\nerrors:\n${errors}")
endif()
if(DEFINED EXPECT_ERR AND NOT errors MATCHES "${EXPECT_ERR}")
  message(FATAL_ERROR "standard error does not match \"${EXPECT_ERR}\":\n${errors}\noutput:\n${output}")
endif()
message(STATUS "exit status ${status}; output:\n${output}\nerrors:\n${errors}")
