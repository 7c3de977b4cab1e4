# Cross-builds both Windows presets, lays out the package, and registers the Wine tests.
# Included by the top-level CMakeLists.txt for the "windows" preset.
set(VANTREL_UNLOCK_FIRST "0x5A" CACHE STRING "First unlock value, passed to the x64 build")
set(VANTREL_UNLOCK_SECOND "0xC3" CACHE STRING "Second unlock value, passed to the x64 build")
set(package_dir ${CMAKE_BINARY_DIR}/package)
set(x64_dir ${CMAKE_SOURCE_DIR}/build/windows-x64)
set(x86_dir ${CMAKE_SOURCE_DIR}/build/windows-x86)

foreach(arch IN ITEMS x64 x86)
  add_custom_target(windows-${arch} ALL
    COMMAND ${CMAKE_COMMAND} --preset windows-${arch}
            -DVANTREL_UNLOCK_FIRST=${VANTREL_UNLOCK_FIRST} -DVANTREL_UNLOCK_SECOND=${VANTREL_UNLOCK_SECOND}
    COMMAND ${CMAKE_COMMAND} --build --preset windows-${arch}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_SOURCE_DIR}/build/windows-${arch} --prefix ${package_dir}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    USES_TERMINAL
    COMMENT "Cross-building the windows-${arch} preset")
endforeach()
# Two installs into one fresh folder: clear it first, then install one after the other.
add_custom_target(windows-package-clean
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_dir}
  COMMENT "Clearing ${package_dir}")
add_dependencies(windows-x64 windows-package-clean)
add_dependencies(windows-x86 windows-x64)

set(zip ${CMAKE_BINARY_DIR}/BoardServiceTools-${PROJECT_VERSION}-windows.zip)
add_custom_target(windows-package ALL
  COMMAND ${CMAKE_COMMAND} -DDIR=${package_dir} -P ${CMAKE_SOURCE_DIR}/cmake/Checksums.cmake
  COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip -- .
  WORKING_DIRECTORY ${package_dir}
  DEPENDS windows-x64 windows-x86
  COMMENT "Packing ${zip}")

enable_testing()
include(${CMAKE_SOURCE_DIR}/cmake/E2eTests.cmake)
find_program(WINE wine REQUIRED)
find_program(WINESERVER wineserver REQUIRED)
find_program(OBJDUMP64 x86_64-w64-mingw32-objdump REQUIRED)
find_program(OBJDUMP32 i686-w64-mingw32-objdump REQUIRED)

set(wine_env
  "PACKAGE_DIR=${package_dir}"
  "PACKAGE_ZIP=${zip}"
  "WINE_STANDINS=${x86_dir}/standins/windows_binaries_for_wine"
  "WINE_TEST_PROGRAMS=${x64_dir}/tests/wine_programs"
  "WINE=${WINE}"
  "WINESERVER=${WINESERVER}"
  "OBJDUMP64=${OBJDUMP64}"
  "OBJDUMP32=${OBJDUMP32}"
  "WINE_WORK=${CMAKE_BINARY_DIR}/wine"
  "UNLOCK_FIRST=${VANTREL_UNLOCK_FIRST}"
  "UNLOCK_SECOND=${VANTREL_UNLOCK_SECOND}"
  "PYTHONDONTWRITEBYTECODE=1")
add_e2e_tests(test_windows_binaries windows,vantrel,skeldor ${wine_env})
add_e2e_tests(test_reproducible windows,vantrel,skeldor ${wine_env} "CMAKE=${CMAKE_COMMAND}")
get_property(reproducible_tests GLOBAL PROPERTY E2E_TESTS_test_reproducible)
set_tests_properties(${reproducible_tests} PROPERTIES TIMEOUT 900)
add_e2e_tests(test_wine wine ${wine_env})

# Static analysis of the cross-builds: every Windows-only source too, with the same .clang-tidy.
find_program(RUN_CLANG_TIDY NAMES run-clang-tidy-14 run-clang-tidy REQUIRED)
set(tidy_arches x64 x86)
set(tidy_triples x86_64-w64-mingw32 i686-w64-mingw32)
foreach(arch triple IN ZIP_LISTS tidy_arches tidy_triples)
  add_test(NAME tidy.windows-${arch}
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_SOURCE_DIR}/build/windows-${arch} -DTRIPLE=${triple}
            -DRUN_CLANG_TIDY=${RUN_CLANG_TIDY} -P ${CMAKE_SOURCE_DIR}/cmake/TidyCross.cmake)
  set_tests_properties(tidy.windows-${arch} PROPERTIES LABELS "tidy;windows" TIMEOUT 600)
endforeach()

# One fresh prefix for all Wine tests, with the stand-in boot driver started in it.
add_test(NAME wine.prefix.setup
  COMMAND ${Python3_EXECUTABLE} wine_support.py setup
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
add_test(NAME wine.prefix.shutdown
  COMMAND ${Python3_EXECUTABLE} wine_support.py shutdown
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
set_tests_properties(wine.prefix.setup PROPERTIES
  FIXTURES_SETUP wine_prefix LABELS wine TIMEOUT 600 ENVIRONMENT "${wine_env}")
set_tests_properties(wine.prefix.shutdown PROPERTIES
  FIXTURES_CLEANUP wine_prefix LABELS wine TIMEOUT 120 ENVIRONMENT "${wine_env}")
get_property(wine_tests GLOBAL PROPERTY E2E_TESTS_test_wine)
set_tests_properties(${wine_tests} PROPERTIES FIXTURES_REQUIRED wine_prefix)
# Each Wine test's tool: Skeldor's classes say so, the package's instructions run both.
set(skeldor_wine_tests ${wine_tests})
list(FILTER skeldor_wine_tests INCLUDE REGEX "\\.Skeldor|PackageInstructions")
set(vantrel_wine_tests ${wine_tests})
list(FILTER vantrel_wine_tests EXCLUDE REGEX "\\.Skeldor")
set_property(TEST ${skeldor_wine_tests} APPEND PROPERTY LABELS skeldor)
set_property(TEST ${vantrel_wine_tests} APPEND PROPERTY LABELS vantrel)
# The stand-in boot driver keeps one log for the whole prefix: its tests take turns.
set(driver_tests ${wine_tests})
list(FILTER driver_tests INCLUDE REGEX "SkeldorWithStandInDriver|PackageInstructions")
set_tests_properties(${driver_tests} PROPERTIES RESOURCE_LOCK boot_driver_log)
