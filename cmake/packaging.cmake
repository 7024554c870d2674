# The Debian package: `cpack -G DEB` in a build directory makes kavro_<version>_<arch>.deb with
# the utility, kavro-nightly, their manual pages and /usr/share/doc/kavro (see install.cmake).
# A cross-built Windows utility is packed as kavro-<version>-win64.zip instead.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # Four files at the top of the archive, no folder around them.
  set(CPACK_PACKAGE_FILE_NAME kavro-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
set(CPACK_PACKAGE_NAME kavro)
set(CPACK_PACKAGE_VENDOR "KAVRO developers")
set(CPACK_PACKAGE_CONTACT "${KAVRO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "remove users who have not called a MOLTRAX board for a number of days")
# Debian wants the lines of the long description under 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "KAVRO asks the operator of a MOLTRAX bulletin-board system for the
board's directory and a number of days, removes from the board's user
list (USERLIST.BBS) every user whose last call is at least that old,
always keeping the first record, and writes the remaining users back
sorted by name.
.
kavro-nightly purges unattended (from cron or a systemd timer) with a
dated copy of the list and a log line per run, or previews a purge
with the run's own checks, changing nothing.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KAVRO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# The utility needs the C library alone. dpkg-shlibdeps finds the version it needs; without
# it, the build machine's own C library is the oldest one known to do.
find_program(KAVRO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KAVRO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  execute_process(COMMAND dpkg-query -W "-f=\${Version}" libc6
                  OUTPUT_VARIABLE libc_version ERROR_QUIET RESULT_VARIABLE libc_status)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" libc_version "${libc_version}")
  if(libc_status EQUAL 0 AND libc_version)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${libc_version})")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  endif()
endif()

# Release tarballs of static builds, and the target's architecture in a cross build's .deb.
include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)

include(CPack)

if(KAVRO_TESTS)
  add_test(NAME manual.renders_without_warnings
           COMMAND ${CMAKE_COMMAND} -DPAGE=${CMAKE_CURRENT_SOURCE_DIR}/man/kavro.1
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check_manual.cmake)
  add_test(NAME manual.nightly_renders_without_warnings
           COMMAND ${CMAKE_COMMAND} -DPAGE=${CMAKE_CURRENT_SOURCE_DIR}/man/kavro-nightly.1
                   -DMIN_LENGTH=4000 -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check_manual.cmake)
  set_tests_properties(manual.nightly_renders_without_warnings
                       PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
  add_test(NAME manual.lists_every_failure_number
           COMMAND ${CMAKE_COMMAND} -DPAGE=${CMAKE_CURRENT_SOURCE_DIR}/man/kavro.1
                   -DSOURCES=${CMAKE_CURRENT_SOURCE_DIR}/src
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check_failure_numbers.cmake)
  set_tests_properties(manual.renders_without_warnings PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
  if(NOT WIN32)
    add_test(NAME package.examples_name_the_install_prefix
             COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check_install_prefix.cmake)
  endif()
  # (A static or cross build packs a tarball or another machine's .deb: checked by tools/check.)
  if(NOT WIN32 AND NOT KAVRO_STATIC AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME package.file_list
             COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DCPACK=${CMAKE_CPACK_COMMAND}
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check_package.cmake)
    set_tests_properties(package.file_list PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
  endif()
endif()
