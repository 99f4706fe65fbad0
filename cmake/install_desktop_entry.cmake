# Install step: the desktop entry with Exec naming the installed program.
# Runs inside cmake_install.cmake, where CMAKE_INSTALL_PREFIX is the prefix
# given at install time; NORVO_DESKTOP_IN, NORVO_DESKTOP_OUT, NORVO_BINDIR
# and NORVO_DATADIR are set before it.
set(exec "${CMAKE_INSTALL_PREFIX}/${NORVO_BINDIR}/norvo")
# An argument holding a reserved character goes in double quotes, with
# " ` $ and \ escaped inside them.
string(REGEX MATCH "[] \t\"'\\><~|&;$*?#()`[]" reserved "${exec}")
if(reserved)
  string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
# Then as any string value: backslashes doubled; a percent sign is written
# twice so it is not read as a field code.
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(NORVO_DESKTOP_EXEC "${exec}")
configure_file("${NORVO_DESKTOP_IN}" "${NORVO_DESKTOP_OUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${NORVO_DATADIR}/applications" TYPE FILE
     FILES "${NORVO_DESKTOP_OUT}")
