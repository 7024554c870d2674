# Makes the Debian package from the current build into a folder of its own and checks what it
# would install, without installing anything.
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message("SKIPPED: dpkg-deb is not installed, so the package cannot be read")
  return()
endif()
set(out ${BUILD}/package-check)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD}/CPackConfig.cmake -B ${out}
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${log}")
endif()
file(GLOB debs ${out}/kavro_*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one kavro_*.deb in ${out}, found: ${debs}\n${log}")
endif()

execute_process(COMMAND ${DPKG_DEB} -c ${debs} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -c ${debs} failed")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(paths)
foreach(line IN LISTS lines)
  string(REGEX MATCH "[^ ]+$" path "${line}")
  list(APPEND paths ${path})
  if(path STREQUAL "./usr/bin/kavro" AND NOT line MATCHES "^-rwxr-xr-x root/root ")
    message(FATAL_ERROR "the utility is not an executable owned by root: ${line}")
  endif()
endforeach()
list(SORT paths)
set(expected ./usr/ ./usr/bin/ ./usr/bin/kavro ./usr/bin/kavro-nightly ./usr/share/
    ./usr/share/doc/ ./usr/share/doc/kavro/ ./usr/share/doc/kavro/changelog.gz
    ./usr/share/doc/kavro/copyright ./usr/share/doc/kavro/examples/
    ./usr/share/doc/kavro/examples/cron.d/ ./usr/share/doc/kavro/examples/cron.d/kavro-nightly
    ./usr/share/doc/kavro/examples/kavro-nightly.service
    ./usr/share/doc/kavro/examples/kavro-nightly.timer ./usr/share/man/ ./usr/share/man/man1/
    ./usr/share/man/man1/kavro-nightly.1.gz ./usr/share/man/man1/kavro.1.gz)
if(NOT paths STREQUAL expected)
  message(FATAL_ERROR "the package holds:\n${listing}\nexpected exactly: ${expected}")
endif()
foreach(program ./usr/bin/kavro-nightly)
  if(NOT listing MATCHES "-rwxr-xr-x root/root +[0-9]+ [^\n]* ${program}\n")
    message(FATAL_ERROR "${program} is not an executable owned by root:\n${listing}")
  endif()
endforeach()
# The scheduling examples name the program where the package puts it.
execute_process(COMMAND ${DPKG_DEB} --fsys-tarfile ${debs} COMMAND tar -xO
                        ./usr/share/doc/kavro/examples/kavro-nightly.service
                OUTPUT_VARIABLE service)
if(NOT service MATCHES "\nExecStart=/usr/bin/kavro-nightly ")
  message(FATAL_ERROR "the service does not start /usr/bin/kavro-nightly:\n${service}")
endif()

execute_process(COMMAND ${DPKG_DEB} -f ${debs} Package Maintainer Depends
                OUTPUT_VARIABLE fields RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT fields MATCHES "Package: kavro\n"
   OR NOT fields MATCHES "Maintainer: [^<\n]+ <[^@>\n]+@[^>\n]+>\n"
   OR NOT fields MATCHES "Depends: [^\n]*libc6")
  message(FATAL_ERROR "unexpected control fields:\n${fields}")
endif()

# What Debian's own checker says: no error and no warning (informational notes are shown).
find_program(LINTIAN lintian)
if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --pedantic --display-info ${debs}
                  OUTPUT_VARIABLE said ERROR_VARIABLE err RESULT_VARIABLE status)
  message("lintian --pedantic --display-info (status ${status}):\n${said}")
  if(said MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian finds errors or warnings in the package")
  endif()
else()
  message("lintian is not installed (apt-get install lintian): the package was not linted")
endif()
file(REMOVE_RECURSE ${out})
