# An application manifest (run as the invoker) and version information for a Windows program.
enable_language(RC)

function(add_windows_resources target description)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(MANIFEST_ARCH amd64)
  else()
    set(MANIFEST_ARCH x86)
  endif()
  set(PROGRAM ${target})
  set(DESCRIPTION "${description}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(MANIFEST_PATH ${dir}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/app.manifest.in ${MANIFEST_PATH} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/app.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  # windres reports no dependencies: a changed manifest must still rebuild the resources.
  set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS ${MANIFEST_PATH})
endfunction()
