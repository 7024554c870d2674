# The release tarball of a static build (KAVRO_STATIC), included from packaging.cmake before
# CPack: kavro-<version>-linux-<machine>.tar.gz holds the utility, kavro-nightly, their manual
# pages, the licence and the scheduling examples (examples/), to unpack anywhere. The machine's name is the one cmake/machines.txt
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
# One folder of that name in the archive, holding the files flat and the examples.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
# The tarball's own install tree, flat: nothing of the /usr layout.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};kavro;release;/")
install(TARGETS kavro kavro-nightly RUNTIME DESTINATION . COMPONENT release EXCLUDE_FROM_ALL)
install(FILES man/kavro.1 man/kavro-nightly.1 LICENSE DESTINATION . COMPONENT release
        EXCLUDE_FROM_ALL)
# The examples name the program where an operator's copy usually goes: /usr/local/bin, to be
# adjusted where it is put elsewhere.
set(KAVRO_NIGHTLY /usr/local/bin/kavro-nightly)
set(release_examples ${PROJECT_BINARY_DIR}/release-examples)
configure_file(examples/kavro-nightly.service.in ${release_examples}/kavro-nightly.service @ONLY)
configure_file(examples/cron.d/kavro-nightly.in ${release_examples}/cron.d/kavro-nightly @ONLY)
install(FILES ${release_examples}/kavro-nightly.service examples/kavro-nightly.timer
        DESTINATION examples COMPONENT release EXCLUDE_FROM_ALL)
install(FILES ${release_examples}/cron.d/kavro-nightly DESTINATION examples/cron.d
        COMPONENT release EXCLUDE_FROM_ALL)
