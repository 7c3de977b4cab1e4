# Configures and runs the demo in a folder of its own, as on a machine that has no GoogleTest and
# no Google Benchmark: the demo must need only the compiler, CMake, Ninja and Python.
#   cmake -DSOURCE=<source folder> -DBINARY=<scratch folder> -P demo_check.cmake
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} --preset demo -B ${BINARY}
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_GMock=ON
  WORKING_DIRECTORY ${SOURCE}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target demo
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  COMMAND_ERROR_IS_FATAL ANY)
foreach(expected "\n\n Ok" "0 protocol violations" "flash-01.bin: matches" "flash-23.bin: matches")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the demo's output lacks \"${expected}\":\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${BINARY})
