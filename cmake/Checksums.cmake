# Writes SHA256SUMS into the folder DIR: one line "<sha256>  <path>" for every other file below
# it, paths relative to DIR with forward slashes, sorted: the list `sha256sum -c` reads.
#   cmake -DDIR=<folder> -P Checksums.cmake
file(GLOB_RECURSE files RELATIVE ${DIR} LIST_DIRECTORIES false ${DIR}/*)
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
set(text "")
foreach(name IN LISTS files)
  file(SHA256 ${DIR}/${name} hash)
  string(APPEND text "${hash}  ${name}\n")
endforeach()
file(WRITE ${DIR}/SHA256SUMS "${text}")
