find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Each end-to-end test case is a ctest test of its own, so that ctest runs them side by side.
# `labels` is a comma-separated list: the group, and the tool the tests are of (vantrel,
# skeldor), so that `ctest -L <tool>` selects every test of a tool.
set(E2E_DIR ${PROJECT_SOURCE_DIR}/tests/e2e)

# ctest's own bound on one end-to-end test. The harness keeps shorter ones of its own (support.py
# reads them from the environment): each run it starts, and the whole test, so that a test that
# hangs fails with what it saw, where it hung, before ctest ends it blind.
if(NOT DEFINED E2E_CTEST_TIMEOUT)
  set(E2E_CTEST_TIMEOUT 120)
endif()
math(EXPR e2e_test_bound "${E2E_CTEST_TIMEOUT} - 10")
set(E2E_COMMON_ENVIRONMENT "E2E_TEST_BOUND=${e2e_test_bound}")

# With E2E_SANITIZER_REPORTS, every sanitizer report of a program that a test runs goes to a
# folder of that test's own, which the harness reads after the test: a report fails the test even
# when the program ended through _Exit or a signal, which skip the sanitizer's exit status.
option(E2E_SANITIZER_REPORTS "Fail an end-to-end test on any sanitizer report of the programs it runs" OFF)
if(E2E_SANITIZER_REPORTS)
  list(APPEND E2E_COMMON_ENVIRONMENT "SANITIZER_REPORTS=${CMAKE_BINARY_DIR}/sanitizer-reports")
endif()
function(add_e2e_tests module labels)
  string(REPLACE "," ";" labels "${labels}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${E2E_DIR}/${module}.py)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${E2E_DIR}/list_tests.py ${module}
    WORKING_DIRECTORY ${E2E_DIR}
    OUTPUT_VARIABLE ids
    COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" ids "${ids}")
  foreach(line IN LISTS ids)
    if(line STREQUAL "")
      continue()
    endif()
    # "<id>" or "<id> <label>,<label>": a test's labels of its own (support.labelled).
    string(REPLACE " " ";" fields "${line}")
    list(GET fields 0 id)
    set(own_labels "")
    list(LENGTH fields count)
    if(count GREATER 1)
      list(GET fields 1 own_labels)
      string(REPLACE "," ";" own_labels "${own_labels}")
    endif()
    string(REPLACE "${module}." "" name "${id}")
    add_test(NAME e2e.${module}.${name}
      COMMAND ${Python3_EXECUTABLE} -m unittest -v ${id}
      WORKING_DIRECTORY ${E2E_DIR})
    set_property(GLOBAL APPEND PROPERTY E2E_TESTS_${module} e2e.${module}.${name})
    set_tests_properties(e2e.${module}.${name} PROPERTIES
      LABELS "e2e;${labels};${own_labels}"
      TIMEOUT ${E2E_CTEST_TIMEOUT}
      ENVIRONMENT "${ARGN};${E2E_COMMON_ENVIRONMENT}")
  endforeach()
endfunction()

