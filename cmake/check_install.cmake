# Installs the build into a folder of its own under a prefix of its own, and checks that exactly
# the expected files arrive with the modes a package gives them, and that the scheduling
# examples name kavro-nightly where that install put it.
set(root ${BUILD}/install-check)
file(REMOVE_RECURSE ${root})
# The install writes its manifest into the build, where the uninstall target reads what a real
# install put in place: that one is kept.
set(manifest ${BUILD}/install_manifest.txt)
if(EXISTS ${manifest})
  file(RENAME ${manifest} ${root}.manifest)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
                        ${CMAKE_COMMAND} --install ${BUILD} --prefix /opt/kavro-test
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
file(REMOVE ${manifest})
if(EXISTS ${root}.manifest)
  file(RENAME ${root}.manifest ${manifest})
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

set(prefix ${root}/opt/kavro-test)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${root}/*)
list(SORT installed)
set(expected bin/kavro bin/kavro-nightly share/doc/kavro/LICENSE
    share/doc/kavro/examples/cron.d/kavro-nightly share/doc/kavro/examples/kavro-nightly.service
    share/doc/kavro/examples/kavro-nightly.timer share/man/man1/kavro-nightly.1
    share/man/man1/kavro.1)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected exactly:\n  ${expected}")
endif()
# Modes as a package has them, whatever the umask of the one installing.
foreach(file IN LISTS installed)
  execute_process(COMMAND stat -c %A ${prefix}/${file} OUTPUT_VARIABLE mode
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(file MATCHES "^bin/")
    set(wanted -rwxr-xr-x)
  else()
    set(wanted -rw-r--r--)
  endif()
  if(NOT mode STREQUAL wanted)
    message(FATAL_ERROR "${file} is installed as ${mode}, not ${wanted}")
  endif()
endforeach()

file(READ ${prefix}/share/doc/kavro/examples/kavro-nightly.service service)
file(READ ${prefix}/share/doc/kavro/examples/cron.d/kavro-nightly cron)
file(REMOVE_RECURSE ${root})
if(NOT service MATCHES "\nExecStart=/opt/kavro-test/bin/kavro-nightly ")
  message(FATAL_ERROR "the service does not start /opt/kavro-test/bin/kavro-nightly:\n${service}")
endif()
if(NOT cron MATCHES "\n30 3 \\* \\* \\*  sysop  /opt/kavro-test/bin/kavro-nightly ")
  message(FATAL_ERROR "the cron example does not run /opt/kavro-test/bin/kavro-nightly:\n${cron}")
endif()
