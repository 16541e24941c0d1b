# Run by cpack once it has made the .deb (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives a package postinst and postrm scripts that call ldconfig as soon
# as it holds a shared object in a folder directly under /usr/lib: here the
# frei0r plug-in in /usr/lib/frei0r-1. Neither plug-in is a library that the
# dynamic linker looks up (qv-gray's is in a private folder, frei0r's is opened
# by path), so ldconfig has nothing to do for them (lintian:
# maintscript-calls-ldconfig). The package is rebuilt without those two
# scripts; a maintainer script that does anything else is kept.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(dropped FALSE)
  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(NOT EXISTS "${path}")
      continue()
    endif()
    file(READ "${path}" text)
    # CPack's text: the shell line, set -e, and ldconfig under one if.
    string(REGEX REPLACE "#![^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n|[ \t]*ldconfig\n|fi\n|[ \t\n]" "" rest "${text}")
    if(rest STREQUAL "" AND text MATCHES "ldconfig")
      file(REMOVE "${path}")
      set(dropped TRUE)
    endif()
  endforeach()
  if(dropped)
    # gzip as CPack compresses; the files' times are kept, and dpkg-deb clamps
    # the archive's to SOURCE_DATE_EPOCH when it is set.
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
