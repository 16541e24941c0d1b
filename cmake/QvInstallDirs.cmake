# Where each piece is installed, relative to the prefix (GNUInstallDirs).
#
# The native plug-in is a module qv-gray loads, not a library to link against:
# it goes to a private folder under the libdir. The frei0r plug-in goes to
# lib/frei0r-1 (not the multiarch libdir), where Debian's ffmpeg, MLT and
# GStreamer look for frei0r plug-ins.
set(QV_PLUGIN_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/qv-gray" CACHE STRING
    "Folder of the native plug-in qv-gray loads, relative to the prefix")
set(QV_FREI0R_INSTALL_DIR "lib/frei0r-1" CACHE STRING "Folder of the frei0r plug-in, relative to the prefix")
# The GEGL operation goes where GEGL looks for modules: its own folder in the
# (multiarch) libdir, lib/x86_64-linux-gnu/gegl-0.4 under /usr on Debian.
set(QV_GEGL_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/gegl-0.4" CACHE STRING
    "Folder of the GEGL operation module, relative to the prefix")
set(QV_WEB_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/qv-gray/web" CACHE STRING "Folder of the web page, relative to the prefix")
set(QV_DOC_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/doc/qv-gray" CACHE STRING "Folder of the licence and notes")

# qv-gray finds the plug-in by this path from its own folder. Both folders are
# relative to the prefix, so the path holds wherever the prefix is at install
# time (cmake --install --prefix); an absolute plug-in folder is used as it is.
set(qv_plugin_file "${CMAKE_SHARED_MODULE_PREFIX}qv_gray${CMAKE_SHARED_MODULE_SUFFIX}")
if(IS_ABSOLUTE "${QV_PLUGIN_INSTALL_DIR}")
  set(QV_PLUGIN_FROM_BINDIR "${QV_PLUGIN_INSTALL_DIR}/${qv_plugin_file}")
else()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    message(FATAL_ERROR "CMAKE_INSTALL_BINDIR must be relative to the prefix when the plug-in folder is")
  endif()
  cmake_path(RELATIVE_PATH QV_PLUGIN_INSTALL_DIR BASE_DIRECTORY "${CMAKE_INSTALL_BINDIR}"
             OUTPUT_VARIABLE qv_plugin_from_bindir)
  set(QV_PLUGIN_FROM_BINDIR "${qv_plugin_from_bindir}/${qv_plugin_file}")
endif()

# The emulated host's shared object (host/emulated_host.h) lies beside the plug-in.
cmake_path(GET QV_PLUGIN_FROM_BINDIR PARENT_PATH qv_plugin_folder_from_bindir)
set(QV_EMULATOR_FROM_BINDIR "${qv_plugin_folder_from_bindir}/qv_gray_emulator${CMAKE_SHARED_MODULE_SUFFIX}")

# The build tree mirrors the installed layout for qv-gray and the plug-in, so
# that the same path finds the plug-in in both.
set(QV_STAGE_BINDIR "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_BINDIR}")
if(IS_ABSOLUTE "${QV_PLUGIN_INSTALL_DIR}")
  set(QV_STAGE_PLUGIN_DIR "${PROJECT_BINARY_DIR}/plugin")
else()
  set(QV_STAGE_PLUGIN_DIR "${PROJECT_BINARY_DIR}/${QV_PLUGIN_INSTALL_DIR}")
endif()
