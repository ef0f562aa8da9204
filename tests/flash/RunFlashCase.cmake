# One case of quarn-flash's command line: runs FLASH with ARGS (separated by
# '|'), under RUNNER when one is given, and fails unless it exits with EXIT
# and its output (standard output and standard error together) matches the
# regular expression EXPECT. Windows' line ends count as plain ones.
string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(COMMAND ${RUNNER} ${FLASH} ${arguments} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REPLACE "\r\n" "\n" output "${output}")
if(NOT status STREQUAL EXIT)
  message(FATAL_ERROR "exit status ${status}, expected ${EXIT}; output:\n${output}")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "output does not match \"${EXPECT}\":\n${output}")
endif()
message(STATUS "exit status ${status}; output:\n${output}")
