# Build step: the manual page, its template with the marker line replaced by
# what `qv-gray --manual` prints, then gzipped.
# cmake -DQV_GRAY=... -DEMULATOR=... -DMARKER=... -DTEMPLATE=... -DOUT=... -DGZIP=... -P QvManPage.cmake
execute_process(COMMAND ${EMULATOR} "${QV_GRAY}" --manual OUTPUT_VARIABLE sections RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR sections STREQUAL "")
  message(FATAL_ERROR "${QV_GRAY} --manual failed (${status})")
endif()
file(READ "${TEMPLATE}" page)
string(FIND "${page}" "${MARKER}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TEMPLATE} has no line '${MARKER}'")
endif()
string(REPLACE "${MARKER}\n" "${sections}" page "${page}")
file(WRITE "${OUT}" "${page}")
# -n: no name or time stamp in the header, so the file is the same on every build.
execute_process(COMMAND "${GZIP}" -9nc "${OUT}" OUTPUT_FILE "${OUT}.gz" COMMAND_ERROR_IS_FATAL ANY)
