# Runs clang-tidy with the committed .clang-tidy over every C and C++ source of one Windows
# cross-build, as tidy.check does over the native build. Run as a script:
#   cmake -DBUILD=<cross-build folder> -DTRIPLE=<x86_64-w64-mingw32|i686-w64-mingw32>
#         -DRUN_CLANG_TIDY=<run-clang-tidy> -P TidyCross.cmake
# clang parses each file for the cross-build's target, with the C++ headers of the build's own
# mingw-w64 compiler (which clang does not find by itself) and its Windows headers; the
# compile database is the one the cross-build exports.
foreach(variable BUILD TRIPLE RUN_CLANG_TIDY)
  if(NOT ${variable})
    message(FATAL_ERROR "TidyCross.cmake needs -D${variable}=...")
  endif()
endforeach()
if(NOT EXISTS ${BUILD}/compile_commands.json)
  message(FATAL_ERROR "no compile database in ${BUILD}: build the cross-build first")
endif()

# The compiler's own search list for C++, as `g++ -v` prints it.
execute_process(COMMAND ${TRIPLE}-g++-posix -E -x c++ - -v
  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${TRIPLE}-g++-posix did not run")
endif()
string(REGEX MATCH "#include <...> search starts here:\n(.*)End of search list" _ "${listing}")
string(REPLACE "\n" ";" directories "${CMAKE_MATCH_1}")
set(extra -extra-arg=--target=${TRIPLE})
foreach(directory IN LISTS directories)
  string(STRIP "${directory}" directory)
  # The C++ library and the Windows headers; clang brings its own compiler headers (intrinsics,
  # stddef.h), which must not be mixed with gcc's.
  if(directory MATCHES "/include/c\\+\\+" OR directory MATCHES "${TRIPLE}/include$")
    get_filename_component(directory "${directory}" REALPATH)
    list(APPEND extra -extra-arg=-isystem${directory})
  endif()
endforeach()

execute_process(
  COMMAND ${RUN_CLANG_TIDY} -quiet -p ${BUILD} ${extra}
          "/(upgrader|bootselect|standins|tests)/.*\\.(cpp|c)$"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "clang-tidy found problems in ${BUILD}")
endif()
