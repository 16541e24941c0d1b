# qv_windows_host_plugin(TARGET FOLDER folder ENTRY_POINTS name...
#                        [HOST_IMPORTS dll...])
#
# Makes the MODULE library TARGET a plug-in for a 64-bit Windows host
# (the mingw-x64 preset): a DLL that
# - carries its runtime: libgcc and libstdc++ linked in (and winpthread, were
#   a posix-thread compiler used), so that it imports only Windows' own DLLs
#   and HOST_IMPORTS, DLLs of the host itself that the host process has
#   loaded before it loads its plug-ins (AviSynth+'s avisynth.dll);
# - exports only ENTRY_POINTS, the functions its host looks up (a module
#   definition file made from them; nothing else is exported);
# - goes into the Windows zip in FOLDER, with the text
#   packaging/windows/FOLDER/README.txt.in on where that host looks for it
#   (its first line "qv_gray @PROJECT_VERSION@: " and a title, which the
#   zip's top README.txt shows beside the folder's name).
# It also writes windows-plugins/FOLDER.txt in the build folder: the DLL's
# path on the first line, its entry points on the second, its HOST_IMPORTS on
# the third, which the checks of the DLLs and of the zip read
# (tests/windows/pe_check.sh).
function(qv_windows_host_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "ENTRY_POINTS;HOST_IMPORTS")
  if(NOT arg_FOLDER OR NOT arg_ENTRY_POINTS)
    message(FATAL_ERROR "qv_windows_host_plugin(${target}): FOLDER and ENTRY_POINTS are needed")
  endif()
  set(readme "${PROJECT_SOURCE_DIR}/packaging/windows/${arg_FOLDER}/README.txt.in")
  if(NOT EXISTS "${readme}")
    message(FATAL_ERROR "qv_windows_host_plugin(${target}): ${readme} is missing")
  endif()

  string(JOIN "\n  " exports ${arg_ENTRY_POINTS})
  set(def "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
  file(CONFIGURE OUTPUT "${def}" CONTENT "EXPORTS\n  ${exports}\n")
  target_sources(${target} PRIVATE "${def}")
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll")
  # --exclude-all-symbols: no symbol exported by default beside the .def's;
  # no time stamp, so that the same sources give the same file; stripped.
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
                      -Wl,--exclude-all-symbols -Wl,--no-insert-timestamp -s)

  string(JOIN " " entry_points ${arg_ENTRY_POINTS})
  string(JOIN " " host_imports ${arg_HOST_IMPORTS})
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/windows-plugins/${arg_FOLDER}.txt"
       CONTENT "$<TARGET_FILE:${target}>\n${entry_points}\n${host_imports}\n")

  configure_file("${readme}" "${PROJECT_BINARY_DIR}/windows/${arg_FOLDER}/README.txt" @ONLY NEWLINE_STYLE WIN32)
  install(TARGETS ${target} LIBRARY DESTINATION "${arg_FOLDER}" RUNTIME DESTINATION "${arg_FOLDER}"
          COMPONENT ${arg_FOLDER})
  install(FILES "${PROJECT_BINARY_DIR}/windows/${arg_FOLDER}/README.txt" DESTINATION "${arg_FOLDER}"
          COMPONENT ${arg_FOLDER})
endfunction()
