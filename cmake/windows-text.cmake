# Writes a text file for Windows: every line ending in CR LF, whatever the
# source uses. With GROFF set, IN is a manual page, rendered as plain text
# (no bold, underline or overstrike) first, with the register "windows" set
# to 1 for the parts that differ on Windows.
#   cmake -DIN=file -DOUT=file [-DGROFF=/usr/bin/groff] -P windows-text.cmake
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rwindows=1 ${IN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff could not render ${IN}: ${errors}")
  endif()
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
