find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Each end-to-end test case is a ctest test of its own, so that ctest runs them side by side.
# `labels` is a comma-separated list: the group, and the tool the tests are of (vantrel,
# skeldor), so that `ctest -L <tool>` selects every test of a tool.
set(E2E_DIR ${PROJECT_SOURCE_DIR}/tests/e2e)
function(add_e2e_tests module labels)
  string(REPLACE "," ";" labels "${labels}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${E2E_DIR}/${module}.py)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${E2E_DIR}/list_tests.py ${module}
    WORKING_DIRECTORY ${E2E_DIR}
    OUTPUT_VARIABLE ids
    COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" ids "${ids}")
  foreach(id IN LISTS ids)
    if(id STREQUAL "")
      continue()
    endif()
    string(REPLACE "${module}." "" name "${id}")
    add_test(NAME e2e.${module}.${name}
      COMMAND ${Python3_EXECUTABLE} -m unittest -v ${id}
      WORKING_DIRECTORY ${E2E_DIR})
    set_property(GLOBAL APPEND PROPERTY E2E_TESTS_${module} e2e.${module}.${name})
    set_tests_properties(e2e.${module}.${name} PROPERTIES
      LABELS "e2e;${labels}"
      TIMEOUT 120
      ENVIRONMENT "${ARGN}")
  endforeach()
endfunction()

