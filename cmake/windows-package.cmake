# The Windows package, velt-<version>-win32.zip: `cpack -G ZIP` in the build
# tree of the win32 preset. Unpacked, its directory is a node ready to run:
# the programs of VELT_WINDOWS_PROGRAMS, README.txt, the example node
# (velt.cfg, the templates, the description of its history and
# make-example.cmd, which makes the history of today from it with
# velt-histbuild.exe, the outbound directory) next to velt.exe, and the
# manual pages as plain text in doc\, rendered for Windows (the register
# "windows" set: the Task Scheduler where Linux has cron and systemd). Every
# text file has CR LF line ends, so that any Windows editor shows it.

foreach(program IN LISTS VELT_WINDOWS_PROGRAMS)
  set_target_properties(${program} PROPERTIES SUFFIX .exe)
  target_link_options(${program} PRIVATE -static -static-libgcc -static-libstdc++)
endforeach()
install(TARGETS ${VELT_WINDOWS_PROGRAMS} RUNTIME DESTINATION .)
# Their files, one a line, for the Windows stage's checks.
set(files)
foreach(program IN LISTS VELT_WINDOWS_PROGRAMS)
  list(APPEND files "$<TARGET_FILE:${program}>")
endforeach()
list(JOIN files "\n" files)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows-programs.txt CONTENT "${files}\n")

find_program(VELT_GROFF groff)
set(staged ${CMAKE_BINARY_DIR}/windows-package)
set(texts)
# Each entry: source file, name in the package, "man" for a manual page.
set(entries
  docs/windows/README.txt README.txt text
  examples/node/velt.cfg velt.cfg text
  examples/node/netmail.tpl netmail.tpl text
  examples/node/report.tpl report.tpl text
  examples/node/history.txt history.txt text
  docs/windows/make-example.cmd make-example.cmd text
  examples/node/outbound/README outbound/README.txt text
  man/velt.cfg.5 doc/velt.cfg.txt man)
# Each program's manual page, man/<program>.1, as doc\<program>.txt.
foreach(program IN LISTS VELT_WINDOWS_PROGRAMS)
  if(EXISTS ${CMAKE_SOURCE_DIR}/man/${program}.1)
    list(APPEND entries man/${program}.1 doc/${program}.txt man)
  else()
    message(WARNING "no manual page man/${program}.1 for the Windows package")
  endif()
endforeach()
while(entries)
  list(POP_FRONT entries source target kind)
  set(groff "")
  if(kind STREQUAL "man")
    if(NOT VELT_GROFF)
      message(WARNING "groff not found: the Windows package gets no manual page ${target}")
      continue()
    endif()
    set(groff -DGROFF=${VELT_GROFF})
  endif()
  add_custom_command(OUTPUT ${staged}/${target}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/${source} -DOUT=${staged}/${target} ${groff}
            -P ${CMAKE_SOURCE_DIR}/cmake/windows-text.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} ${CMAKE_SOURCE_DIR}/cmake/windows-text.cmake
    COMMENT "Windows text ${target}")
  list(APPEND texts ${staged}/${target})
  get_filename_component(directory ${target} DIRECTORY)
  install(FILES ${staged}/${target} DESTINATION ./${directory})
endwhile()
add_custom_target(windows-package-texts ALL DEPENDS ${texts})

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VELT_WINDOWS_WORD win32)
else()
  set(VELT_WINDOWS_WORD win64)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME velt)
set(CPACK_PACKAGE_VENDOR "VELT maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME velt-${PROJECT_VERSION}-${VELT_WINDOWS_WORD})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
