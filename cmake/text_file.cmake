# Text files for the Windows archive, with CR LF line ends (Notepad and `type` expect them).
#   cmake -DMODE=manual -DIN=page.1 -DOUT=PAGE.TXT -DGROFF=groff -P text_file.cmake
#       formats a manual page as plain text (no bold, no underline, no escape codes);
#   cmake -DMODE=crlf -DIN=file -DOUT=FILE.TXT -P text_file.cmake
#       copies a text file.
if(MODE STREQUAL "manual")
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${IN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff could not format ${IN} (${status}):\n${err}")
  endif()
elseif(MODE STREQUAL "crlf")
  file(READ ${IN} text)
else()
  message(FATAL_ERROR "MODE must be manual or crlf, not '${MODE}'")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
