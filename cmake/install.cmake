# What `cmake --install` and the packages put on the machine (debian/ takes it from here too).
# The Windows archive's text files are built with the utility (`--target kavro` is enough
# before installing).
include(GNUInstallDirs)

if(WIN32)
  # The Windows archive: kavro.exe, kavro-nightly.exe, CR LF text files and the nightly's task
  # for the Task Scheduler side by side, in one folder (a Windows operator has no `man`: the
  # manuals come as plain text, the nightly's rendered for Windows).
  set(text ${PROJECT_BINARY_DIR}/windows-text)
  set(text_script ${PROJECT_SOURCE_DIR}/cmake/text_file.cmake)
  configure_file(packaging/windows/README.TXT ${text}/README.LF @ONLY)
  configure_file(packaging/windows/kavro-nightly.xml ${text}/KAVRO-NIGHTLY.UTF8 @ONLY)
  set(outputs ${text}/README.TXT ${text}/LICENSE.TXT ${text}/KAVRO-NIGHTLY.XML)
  find_program(KAVRO_ICONV iconv REQUIRED)
  add_custom_command(OUTPUT ${text}/KAVRO-NIGHTLY.XML
                     COMMAND ${CMAKE_COMMAND} -DMODE=utf16 -DIN=${text}/KAVRO-NIGHTLY.UTF8
                             -DOUT=${text}/KAVRO-NIGHTLY.XML -DICONV=${KAVRO_ICONV}
                             -P ${text_script}
                     DEPENDS ${text}/KAVRO-NIGHTLY.UTF8 ${text_script})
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
    add_custom_command(OUTPUT ${text}/KAVRO-NIGHTLY.TXT
                       COMMAND ${CMAKE_COMMAND} -DMODE=manual
                               -DIN=${PROJECT_SOURCE_DIR}/man/kavro-nightly.1
                               -DOUT=${text}/KAVRO-NIGHTLY.TXT -DGROFF=${KAVRO_GROFF}
                               -DGROFF_OPTIONS=-rW1 -P ${text_script}
                       DEPENDS man/kavro-nightly.1 ${text_script})
    list(APPEND outputs ${text}/KAVRO.TXT ${text}/KAVRO-NIGHTLY.TXT)
  else()
    # The utility still builds; only the archive, which must carry the manual, is refused.
    message(STATUS "groff not found: the manuals cannot be made, so cpack will refuse the archive")
    install(CODE "message(FATAL_ERROR \"KAVRO.TXT needs groff (apt-get install groff-base)\")")
  endif()
  add_custom_target(kavro_install_files DEPENDS ${outputs})
  install(TARGETS kavro kavro-nightly RUNTIME DESTINATION .)
  install(FILES ${outputs} DESTINATION .)
  add_dependencies(kavro kavro_install_files)
  add_dependencies(kavro-nightly kavro_install_files)
else()
  # The usual layout under the prefix: the manual pages as they are (the system's packaging
  # compresses them as it likes), the licence and the scheduling examples in the documentation.
  #
  # First, the folders this install is about to make, for the uninstall to remove again (and
  # only those): each destination and its parents up to the first one that exists. A new
  # install over an old one to the same prefix keeps the old one's list.
  install(CODE "
    set(record \"${PROJECT_BINARY_DIR}/install_folders.txt\")
    set(made \"prefix \${CMAKE_INSTALL_PREFIX}\")
    if(EXISTS \"\${record}\")
      file(STRINGS \"\${record}\" old)
      list(GET old 0 old_prefix)
      if(old_prefix STREQUAL made)
        set(made \"\${old}\")
      endif()
    endif()
    foreach(folder ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
                   ${CMAKE_INSTALL_DOCDIR}/examples/cron.d)
      if(NOT IS_ABSOLUTE \"\${folder}\")
        set(folder \"\${CMAKE_INSTALL_PREFIX}/\${folder}\")
      endif()
      file(TO_CMAKE_PATH \"\${folder}\" folder)
      while(NOT folder STREQUAL \"/\" AND NOT folder STREQUAL \"\" AND
            NOT IS_DIRECTORY \"\$ENV{DESTDIR}\${folder}\")
        list(APPEND made \"\${folder}\")
        get_filename_component(folder \"\${folder}\" DIRECTORY)
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES made)
    list(JOIN made \"\\n\" made)
    file(WRITE \"\${record}\" \"\${made}\\n\")")
  install(TARGETS kavro kavro-nightly RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (--strip) also drops the compilers' notes, as Debian's own packages do.
  if(CMAKE_OBJCOPY)
    foreach(program kavro kavro-nightly)
      install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
          execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
        endif()")
    endforeach()
  endif()
  install(FILES man/kavro.1 man/kavro-nightly.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES examples/kavro-nightly.timer DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  # The scheduling examples name the program where the install puts it: the prefix is the one
  # of the install itself (the package's /usr, or --prefix), known only then.
  set(examples ${PROJECT_SOURCE_DIR}/examples)
  set(doc ${PROJECT_BINARY_DIR}/doc)
  install(CODE "
    set(KAVRO_NIGHTLY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kavro-nightly\")
    # One folder per install, so that two at once (the package's and a test's) keep apart.
    string(MD5 tag \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(made \"${doc}/examples-made/\${tag}\")
    configure_file(\"${examples}/kavro-nightly.service.in\" \"\${made}/kavro-nightly.service\" @ONLY)
    configure_file(\"${examples}/cron.d/kavro-nightly.in\" \"\${made}/cron.d/kavro-nightly\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/examples\"
         TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         FILES \"\${made}/kavro-nightly.service\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/examples/cron.d\"
         TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         FILES \"\${made}/cron.d/kavro-nightly\")")

  add_custom_target(uninstall
                    COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR}
                            -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
                    COMMENT "Removing what cmake --install put in place" VERBATIM)
endif()
