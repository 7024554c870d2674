# What `cmake --install` and the packages put on the machine (debian/ takes it from here too).
# The Windows archive's text files are built with the utility (`--target kavro` is enough
# before installing).
include(GNUInstallDirs)

if(WIN32)
  # The Windows archive: kavro.exe and three CR LF text files side by side, no folders (a
  # Windows operator has no `man`: the manual comes as plain text).
  set(text ${PROJECT_BINARY_DIR}/windows-text)
  set(text_script ${PROJECT_SOURCE_DIR}/cmake/text_file.cmake)
  configure_file(packaging/windows/README.TXT ${text}/README.LF @ONLY)
  set(outputs ${text}/README.TXT ${text}/LICENSE.TXT)
  add_custom_command(OUTPUT ${text}/README.TXT
                     COMMAND ${CMAKE_COMMAND} -DMODE=crlf -DIN=${text}/README.LF
                             -DOUT=${text}/README.TXT -P ${text_script}
                     DEPENDS ${text}/README.LF ${text_script})
  add_custom_command(OUTPUT ${text}/LICENSE.TXT
                     COMMAND ${CMAKE_COMMAND} -DMODE=crlf -DIN=${PROJECT_SOURCE_DIR}/LICENSE
                             -DOUT=${text}/LICENSE.TXT -P ${text_script}
                     DEPENDS LICENSE ${text_script})
  find_program(KAVRO_GROFF groff)
  if(KAVRO_GROFF)
    add_custom_command(OUTPUT ${text}/KAVRO.TXT
                       COMMAND ${CMAKE_COMMAND} -DMODE=manual -DIN=${PROJECT_SOURCE_DIR}/man/kavro.1
                               -DOUT=${text}/KAVRO.TXT -DGROFF=${KAVRO_GROFF} -P ${text_script}
                       DEPENDS man/kavro.1 ${text_script})
    list(APPEND outputs ${text}/KAVRO.TXT)
  else()
    # The utility still builds; only the archive, which must carry the manual, is refused.
    message(STATUS "groff not found: KAVRO.TXT cannot be made, so cpack will refuse the archive")
    install(CODE "message(FATAL_ERROR \"KAVRO.TXT needs groff (apt-get install groff-base)\")")
  endif()
  add_custom_target(kavro_install_files DEPENDS ${outputs})
  install(TARGETS kavro RUNTIME DESTINATION .)
  install(FILES ${outputs} DESTINATION .)
  add_dependencies(kavro kavro_install_files)
else()
  # The usual layout under the prefix: the manual pages as they are (the system's packaging
  # compresses them as it likes), the licence and the scheduling examples in the documentation.
  install(TARGETS kavro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (--strip) also drops the compilers' notes, as Debian's own packages do.
  if(CMAKE_OBJCOPY)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kavro\")
      endif()")
  endif()
  install(PROGRAMS scripts/kavro-nightly DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/kavro.1 man/kavro-nightly.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES examples/kavro-nightly.service examples/kavro-nightly.timer
                examples/kavro-nightly.cron
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  add_custom_target(uninstall
                    COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR}
                            -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
                    COMMENT "Removing what cmake --install put in place" VERBATIM)
endif()
