# Runs the --emulated example of quarn-flash --help as it is printed, on the
# virtual clock, in the working folder; fails unless the update loads.
execute_process(COMMAND ${RUNNER} ${FLASH} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "--help: exit status ${status}")
endif()
string(REGEX MATCH "\n  quarn-flash (--emulated [^\r\n]*)" line "${help}")
if(NOT line)
  message(FATAL_ERROR "no --emulated example in --help:\n${help}")
endif()
set(example "${CMAKE_MATCH_1}")
separate_arguments(arguments NATIVE_COMMAND "${example}")
execute_process(COMMAND ${RUNNER} ${FLASH} --virtual-clock ${arguments} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "Successfully Loaded File")
  message(FATAL_ERROR "quarn-flash --virtual-clock ${example}: exit status ${status}:\n${output}")
endif()
message(STATUS "${example}: loaded")
