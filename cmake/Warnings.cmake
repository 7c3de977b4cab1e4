# Strict warnings for every target of the project, on g++, clang and mingw-w64 alike.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Werror)
