# Binds the programs to the real platform or to the stand-ins. Nothing else chooses.
#
#   QuelmComm::link       the link library Vantrel is linked against at load time
#   BootSelect::platform  the setup and kernel services Skeldor calls
#   VANTREL_PLATFORM_SOURCE, VANTREL_ENTRY_SOURCE
#                         Vantrel's file opening, interrupt handling and program entry
#   SKELDOR_ENTRY_SOURCE  Skeldor's program entry (main, or wmain with UTF-16 arguments)

if(BUILD_VANTREL)
  if(WIN32)
    set(VANTREL_PLATFORM_SOURCE platform_windows.cpp)
    set(VANTREL_ENTRY_SOURCE entry_windows.cpp)
  else()
    set(VANTREL_PLATFORM_SOURCE platform_posix.cpp)
    set(VANTREL_ENTRY_SOURCE entry_posix.cpp)
  endif()
  if(WIN32)
    # QuelmComm.dll binds by ordinal only: the import library comes from our .def file.
    # dlltool leaves empty temporary files behind in TMPDIR: they stay in the build tree.
    set(implib ${CMAKE_BINARY_DIR}/upgrader/libQuelmComm.dll.a)
    set(dlltool_tmp ${CMAKE_BINARY_DIR}/upgrader/dlltool-tmp)
    add_custom_command(
      OUTPUT ${implib}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dlltool_tmp}
      COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${dlltool_tmp}
              ${CMAKE_DLLTOOL} --input-def ${CMAKE_SOURCE_DIR}/upgrader/QuelmComm.def
              --dllname QuelmComm.dll --output-lib ${implib}
      DEPENDS ${CMAKE_SOURCE_DIR}/upgrader/QuelmComm.def
      COMMENT "Import library for QuelmComm.dll (ordinals only)")
    add_custom_target(quelmcomm_import DEPENDS ${implib})
    add_library(QuelmComm::link UNKNOWN IMPORTED)
    set_target_properties(QuelmComm::link PROPERTIES IMPORTED_LOCATION ${implib})
  else()
    # The simulated board is libQuelmComm.so itself.
    add_library(QuelmComm::link ALIAS quelm_sim)
  endif()
endif()

if(BUILD_SKELDOR)
  if(WIN32)
    set(SKELDOR_ENTRY_SOURCE entry_windows.cpp)
  else()
    set(SKELDOR_ENTRY_SOURCE entry_posix.cpp)
  endif()
  add_library(BootSelect::platform INTERFACE IMPORTED)
  if(WIN32)
    set_target_properties(BootSelect::platform PROPERTIES INTERFACE_LINK_LIBRARIES "setupapi;kernel32")
  else()
    set_target_properties(BootSelect::platform PROPERTIES INTERFACE_LINK_LIBRARIES windows_services)
  endif()
endif()
