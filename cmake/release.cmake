# The release tarball of a static build (KAVRO_STATIC), included from packaging.cmake before
# CPack: kavro-<version>-linux-<machine>.tar.gz holds the utility, kavro-nightly, their manual
# pages and the licence, to unpack anywhere. The machine's name is the one cmake/machines.txt
# gives the compiler's triple.
include(${CMAKE_CURRENT_LIST_DIR}/machine.cmake)
set(kavro_triple ${CMAKE_LIBRARY_ARCHITECTURE})
if(NOT kavro_triple)
  set(kavro_triple ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
endif()
kavro_machine(triple ${kavro_triple})
if(NOT machine_name)
  set(machine_name ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_FILE_NAME kavro-${PROJECT_VERSION}-linux-${machine_name})
# One folder of that name in the archive, holding the files flat.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
# The tarball's own install tree, flat: nothing of the /usr layout.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};kavro;release;/")
install(TARGETS kavro kavro-nightly RUNTIME DESTINATION . COMPONENT release EXCLUDE_FROM_ALL)
install(FILES man/kavro.1 man/kavro-nightly.1 LICENSE DESTINATION . COMPONENT release
        EXCLUDE_FROM_ALL)
