# qv_plugin_module(TARGET SOURCES file... OUTPUT_NAME name ENTRY_POINTS name...
#                  [WINDOWS_FOLDER folder] [HOST_IMPORTS dll...])
#
# Makes TARGET a plug-in its host loads: a MODULE library of SOURCES, its file
# OUTPUT_NAME with no "lib" before it, built as plug-in code
# (qv_compile_options, qv_plugin_code_options: no exceptions), of which only
# ENTRY_POINTS leave the file, whatever the C++ library's headers instantiate.
# On Linux a version script made from them says so (so a name may be a
# pattern such as obs_module_*); on 64-bit Windows (the mingw-x64 preset)
# qv_windows_host_plugin (cmake/QvWindowsPlugin.cmake) makes it a DLL
# exporting them, for the zip's WINDOWS_FOLDER, importing HOST_IMPORTS.
include(${CMAKE_CURRENT_LIST_DIR}/QvWindowsPlugin.cmake)

function(qv_plugin_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_NAME;WINDOWS_FOLDER" "SOURCES;ENTRY_POINTS;HOST_IMPORTS")
  if(NOT arg_SOURCES OR NOT arg_OUTPUT_NAME OR NOT arg_ENTRY_POINTS)
    message(FATAL_ERROR "qv_plugin_module(${target}): SOURCES, OUTPUT_NAME and ENTRY_POINTS are needed")
  endif()
  add_library(${target} MODULE ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE qv_compile_options qv_plugin_code_options)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "${arg_OUTPUT_NAME}")
  if(WIN32)
    if(NOT arg_WINDOWS_FOLDER)
      message(FATAL_ERROR "qv_plugin_module(${target}): no WINDOWS_FOLDER for a Windows build")
    endif()
    qv_windows_host_plugin(${target} FOLDER ${arg_WINDOWS_FOLDER} ENTRY_POINTS ${arg_ENTRY_POINTS}
                           HOST_IMPORTS ${arg_HOST_IMPORTS})
  elseif(NOT APPLE)
    list(JOIN arg_ENTRY_POINTS ";\n    " names)
    set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
    file(CONFIGURE OUTPUT "${map}" CONTENT "{\n  global:\n    ${names};\n  local:\n    *;\n};\n")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  endif()
endfunction()
