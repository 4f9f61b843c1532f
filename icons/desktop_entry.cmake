# Writes the desktop entry for the prefix being installed into. Exec takes the
# program's full path; one with spaces is quoted, and characters a desktop entry
# would need escaped inside quotes are refused rather than written wrongly.
if(IS_ABSOLUTE "${BREVANE_BINDIR}")
  set(BREVANE_EXEC "${BREVANE_BINDIR}/brevane")
else()
  set(BREVANE_EXEC "${CMAKE_INSTALL_PREFIX}/${BREVANE_BINDIR}/brevane")
endif()
if(BREVANE_EXEC MATCHES "[\"`$\\\\]")
  message(FATAL_ERROR "The install path ${BREVANE_EXEC} holds a quote, backtick, dollar or backslash, which the desktop entry cannot name")
endif()
if(BREVANE_EXEC MATCHES "[ \t]")
  set(BREVANE_EXEC "\"${BREVANE_EXEC}\"")
endif()
configure_file("${BREVANE_DESKTOP_IN}" "${BREVANE_DESKTOP_OUT}" @ONLY)
