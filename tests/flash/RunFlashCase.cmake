# One case of quarn-flash's command line: runs FLASH with ARGS (separated by
# '|'), and fails unless it exits with EXIT and its output (standard output
# and standard error together) matches the regular expression EXPECT.
string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(COMMAND ${FLASH} ${arguments} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status STREQUAL EXIT)
  message(FATAL_ERROR "exit status ${status}, expected ${EXIT}; output:\n${output}")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "output does not match \"${EXPECT}\":\n${output}")
endif()
message(STATUS "exit status ${status}; output:\n${output}")
