# Packages for other machines, included from packaging.cmake before CPack:
# - a static build (KAVRO_STATIC) packs kavro-<version>-linux-<arch>.tar.gz: the utility,
#   kavro-nightly, their manual pages and the licence, to unpack anywhere;
# - a cross build's .deb carries its target's Architecture and C library dependency, where CPack
#   would name the build machine's.
if(WIN32)
  return()
endif()

# Debian's name for the target and the one the tarball goes by, from the compiler's triple.
set(kavro_triple ${CMAKE_LIBRARY_ARCHITECTURE})
if(NOT kavro_triple)
  set(kavro_triple ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
endif()
set(kavro_arches
    x86_64-linux-gnu amd64 x86_64
    aarch64-linux-gnu arm64 aarch64
    arm-linux-gnueabihf armhf armhf
    arm-linux-gnueabi armel armel
    s390x-linux-gnu s390x s390x)
list(FIND kavro_arches ${kavro_triple} at)
if(at LESS 0)
  set(kavro_deb_arch "")
  set(kavro_tar_arch ${CMAKE_SYSTEM_PROCESSOR})
else()
  math(EXPR deb_at "${at} + 1")
  math(EXPR tar_at "${at} + 2")
  list(GET kavro_arches ${deb_at} kavro_deb_arch)
  list(GET kavro_arches ${tar_at} kavro_tar_arch)
endif()

if(KAVRO_STATIC)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME kavro-${PROJECT_VERSION}-linux-${kavro_tar_arch})
  # One folder of that name in the archive, holding the files flat.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_STRIP_FILES ON)
  # The tarball's own install tree, flat: nothing of the /usr layout.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};kavro;release;/")
  set(kavro_release_files ${PROJECT_SOURCE_DIR}/man/kavro.1 ${PROJECT_SOURCE_DIR}/man/kavro-nightly.1)
  if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
    list(APPEND kavro_release_files ${PROJECT_SOURCE_DIR}/LICENSE)
  else()
    message(WARNING "no LICENSE in ${PROJECT_SOURCE_DIR}: the release tarball goes without one")
  endif()
  install(TARGETS kavro kavro-nightly RUNTIME DESTINATION . COMPONENT release EXCLUDE_FROM_ALL)
  install(FILES ${kavro_release_files} DESTINATION . COMPONENT release EXCLUDE_FROM_ALL)
elseif(CMAKE_CROSSCOMPILING AND kavro_deb_arch)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${kavro_deb_arch})
  # dpkg-shlibdeps knows only this machine's libraries; the cross C library's version is the
  # oldest known to do.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  execute_process(COMMAND dpkg-query -W "-f=\${Version}" libc6-${kavro_deb_arch}-cross
                  OUTPUT_VARIABLE libc_version ERROR_QUIET)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" libc_version "${libc_version}")
  if(libc_version)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${libc_version})")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  endif()
endif()
