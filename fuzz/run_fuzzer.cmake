# Runs the fuzzer for SECONDS on a working copy of the corpus; fails on any finding.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB inputs ${SOURCE}/*)
file(COPY ${inputs} ${SAMPLE} DESTINATION ${WORK})
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=131072 -timeout=10
          -artifact_prefix=${WORK}/../ ${WORK}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a fault (exit ${result}); the input is beside ${WORK}")
endif()
