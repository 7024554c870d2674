# Text files for the Windows archive, with CR LF line ends (Notepad and `type` expect them).
#   cmake -DMODE=manual -DIN=page.1 -DOUT=PAGE.TXT -DGROFF=groff -P text_file.cmake
#       formats a manual page as plain text (no bold, no underline, no escape codes);
#   cmake -DMODE=crlf -DIN=file -DOUT=FILE.TXT -P text_file.cmake
#       copies a text file;
#   cmake -DMODE=utf16 -DIN=file -DOUT=FILE.XML -DICONV=iconv -P text_file.cmake
#       copies a text file as UTF-16 with its byte-order mark, as the Task Scheduler takes XML.
# GROFF_OPTIONS (a list) go to groff before the page, such as -rW1.
if(MODE STREQUAL "manual")
  execute_process(COMMAND ${GROFF} ${GROFF_OPTIONS} -man -Tascii -P-cbou ${IN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff could not format ${IN} (${status}):\n${err}")
  endif()
elseif(MODE STREQUAL "crlf" OR MODE STREQUAL "utf16")
  file(READ ${IN} text)
else()
  message(FATAL_ERROR "MODE must be manual, crlf or utf16, not '${MODE}'")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
if(MODE STREQUAL "utf16")
  file(WRITE ${OUT}.utf8 "${text}")
  # glibc's UTF-16 is little-endian after the mark FF FE.
  execute_process(COMMAND ${ICONV} -f UTF-8 -t UTF-16 ${OUT}.utf8 OUTPUT_FILE ${OUT}
                  RESULT_VARIABLE status)
  file(REMOVE ${OUT}.utf8)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "iconv could not make ${OUT} (${status})")
  endif()
  return()
endif()
file(WRITE ${OUT} "${text}")
