# What CPack makes: in a build cross-compiled for Windows, `cpack` gives kavro-<version>-win64.zip;
# in a static build (KAVRO_STATIC), the release tarball (release.cmake). Any other build is
# packaged the Debian way, from debian/.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # One folder of the archive's name around the files, so that unpacking it scatters nothing.
  set(CPACK_PACKAGE_FILE_NAME kavro-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(KAVRO_STATIC)
  include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)
else()
  return()
endif()
set(CPACK_PACKAGE_NAME kavro)
set(CPACK_PACKAGE_VENDOR "KAVRO developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "remove users who have not called a MOLTRAX board for a number of days")
include(CPack)
