# Installs the build into a folder of its own with the prefix /usr, as a package would, and
# checks that exactly the expected files arrive, the programs executable.
set(root ${BUILD}/install-check)
file(REMOVE_RECURSE ${root})
# The install writes its manifest into the build, where the uninstall target reads what a real
# install put in place: that one is kept.
set(manifest ${BUILD}/install_manifest.txt)
if(EXISTS ${manifest})
  file(RENAME ${manifest} ${root}.manifest)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
                        ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
file(REMOVE ${manifest})
if(EXISTS ${root}.manifest)
  file(RENAME ${root}.manifest ${manifest})
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(SORT installed)
set(expected usr/bin/kavro usr/bin/kavro-nightly usr/share/doc/kavro/LICENSE
    usr/share/doc/kavro/examples/kavro-nightly.cron
    usr/share/doc/kavro/examples/kavro-nightly.service
    usr/share/doc/kavro/examples/kavro-nightly.timer
    usr/share/man/man1/kavro-nightly.1 usr/share/man/man1/kavro.1)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected exactly:\n  ${expected}")
endif()
# Modes as a package has them, whatever the umask of the one installing.
foreach(file IN LISTS installed)
  execute_process(COMMAND stat -c %A ${root}/${file} OUTPUT_VARIABLE mode
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(file MATCHES "^usr/bin/")
    set(wanted -rwxr-xr-x)
  else()
    set(wanted -rw-r--r--)
  endif()
  if(NOT mode STREQUAL wanted)
    message(FATAL_ERROR "${file} is installed as ${mode}, not ${wanted}")
  endif()
endforeach()
file(REMOVE_RECURSE ${root})
