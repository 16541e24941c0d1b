# Installed extras and the packages: a .deb for Debian (qv-gray, the native
# plug-in it loads, the frei0r plug-in, the GEGL operation, the OBS filter and
# the web page when built) and, from the Windows cross build, a zip of
# qv_gray.dll with a note on installing it, and a folder per other host with
# its 64-bit plug-in.

set(QV_RELEASE_DATE "Mon, 14 Dec 2026 00:00:00 +0000" CACHE STRING
    "Date of this version, RFC 2822 (the Debian changelog entry)")
set(QV_PACKAGE_MAINTAINER "qv_gray developers <qv-gray@example.org>" CACHE STRING
    "Maintainer named in the packages")
set(QV_PACKAGE_HOMEPAGE "https://example.org/qv-gray" CACHE STRING "Home page named in the packages")

set(CPACK_PACKAGE_NAME qv-gray)
set(CPACK_PACKAGE_VENDOR "qv_gray developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "gray-extraction video filter (qv灰色抽出)")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_CONTACT "${QV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)

# The 64-bit Windows build (mingw-x64 preset) installs only its hosts' folders
# (cmake/QvWindowsPlugin.cmake), which the 32-bit build's zip takes in.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  return()
endif()

if(WIN32)
  # The 64-bit plug-ins for the other hosts, one folder per host, from an
  # install of the mingw-x64 build (scripts/package makes it before
  # configuring this build). README.txt lists the folders, each with the
  # title of its own README.txt (its first line, after "qv_gray VERSION: ").
  set(QV_WINDOWS_X64_STAGE "" CACHE PATH
      "An install of the mingw-x64 build whose host folders go into the zip (empty: the 32-bit DLL alone)")
  set(QV_WINDOWS_HOSTS_TEXT "")
  if(QV_WINDOWS_X64_STAGE)
    file(GLOB qv_host_readmes RELATIVE "${QV_WINDOWS_X64_STAGE}" "${QV_WINDOWS_X64_STAGE}/*/README.txt")
    list(SORT qv_host_readmes)
  endif()
  if(QV_WINDOWS_X64_STAGE AND NOT qv_host_readmes)
    message(WARNING "QV_WINDOWS_X64_STAGE (${QV_WINDOWS_X64_STAGE}) holds no host folder with a README.txt: "
            "the zip holds the 32-bit DLL alone")
  elseif(QV_WINDOWS_X64_STAGE)
    set(QV_WINDOWS_HOSTS_TEXT "Each folder beside qv_gray.dll holds the filter for one more kind of program
on 64-bit Windows, with a README.txt on where to put it:
")
    foreach(readme IN LISTS qv_host_readmes)
      get_filename_component(folder "${readme}" DIRECTORY)
      file(STRINGS "${QV_WINDOWS_X64_STAGE}/${readme}" title LIMIT_COUNT 1)
      string(REGEX REPLACE "^[^:]*: *" "" title "${title}")
      string(STRIP "${title}" title)
      string(APPEND QV_WINDOWS_HOSTS_TEXT "  ${folder}: ${title}\n")
    endforeach()
    string(APPEND QV_WINDOWS_HOSTS_TEXT "The DLLs in those folders are 64-bit plug-ins for those programs, not for
the video editor above: put each where its own README.txt says.

")
    # (configure_file's NEWLINE_STYLE sets the template's line ends, not the value's)
    string(REPLACE "\n" "\r\n" QV_WINDOWS_HOSTS_TEXT "${QV_WINDOWS_HOSTS_TEXT}")
    install(DIRECTORY "${QV_WINDOWS_X64_STAGE}/" DESTINATION . COMPONENT plugin)
  endif()
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in" README.txt @ONLY NEWLINE_STYLE WIN32)
  configure_file("${PROJECT_SOURCE_DIR}/LICENSE" LICENSE.txt @ONLY NEWLINE_STYLE WIN32)
  install(FILES "${PROJECT_BINARY_DIR}/README.txt" "${PROJECT_BINARY_DIR}/LICENSE.txt" DESTINATION . COMPONENT plugin)
  set(CPACK_GENERATOR ZIP)
  # The DLL is linked stripped; the zip holds the very file the tests ran.
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_PACKAGE_FILE_NAME "qv_gray-${PROJECT_VERSION}-win32")
  include(CPack)
  return()
endif()

# The frei0r plug-in where Debian's ffmpeg, MLT and GStreamer look for it.
if(TARGET qv_gray_frei0r)
  install(TARGETS qv_gray_frei0r LIBRARY DESTINATION "${QV_FREI0R_INSTALL_DIR}" COMPONENT frei0r)
endif()

# The GEGL operation where GEGL (gegl, GIMP) looks for modules.
if(TARGET qv_gray_gegl)
  install(TARGETS qv_gray_gegl LIBRARY DESTINATION "${QV_GEGL_INSTALL_DIR}" COMPONENT gegl)
endif()

# The licence, in Debian's machine-readable form, the changelog and the manual page.
configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in" copyright @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in" changelog @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/copyright" DESTINATION "${QV_DOC_INSTALL_DIR}" COMPONENT tools)
find_program(QV_GZIP gzip)
if(QV_GZIP)
  # -n: no name or time stamp in the header, so the files are the same on every build.
  execute_process(COMMAND "${QV_GZIP}" -9nc "${PROJECT_BINARY_DIR}/changelog"
                  OUTPUT_FILE "${PROJECT_BINARY_DIR}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
  install(FILES "${PROJECT_BINARY_DIR}/changelog.gz" DESTINATION "${QV_DOC_INSTALL_DIR}" COMPONENT tools)
endif()
# The manual page: its options and environment come from qv-gray itself
# (qv-gray --manual, made from its command-line definitions), the rest from
# packaging/qv-gray.1.in. A cross build runs qv-gray through its emulator;
# one that cannot run it builds no qv-gray, and so no page.
if(TARGET qv-gray AND QV_GZIP)
  set(QV_MAN_FROM_PROGRAM "@QV_MAN_FROM_PROGRAM@")  # kept by configure_file, replaced at build time
  configure_file("${PROJECT_SOURCE_DIR}/packaging/qv-gray.1.in" qv-gray.1.in @ONLY)
  add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/qv-gray.1" "${PROJECT_BINARY_DIR}/qv-gray.1.gz"
    COMMAND ${CMAKE_COMMAND} "-DQV_GRAY=$<TARGET_FILE:qv-gray>" "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            "-DMARKER=${QV_MAN_FROM_PROGRAM}" "-DTEMPLATE=${PROJECT_BINARY_DIR}/qv-gray.1.in"
            "-DOUT=${PROJECT_BINARY_DIR}/qv-gray.1" "-DGZIP=${QV_GZIP}"
            -P "${PROJECT_SOURCE_DIR}/cmake/QvManPage.cmake"
    DEPENDS qv-gray "${PROJECT_BINARY_DIR}/qv-gray.1.in" "${PROJECT_SOURCE_DIR}/cmake/QvManPage.cmake"
    COMMENT "Making the manual page from qv-gray --manual"
    VERBATIM)
  add_custom_target(qv_man_page ALL DEPENDS "${PROJECT_BINARY_DIR}/qv-gray.1.gz")
  install(FILES "${PROJECT_BINARY_DIR}/qv-gray.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tools)
endif()

set(CPACK_GENERATOR DEB)
# A cross build's package is for the machine it was built for (CPack would
# name the build machine's); dpkg-shlibdeps then needs DEB_HOST_ARCH set to the
# same (scripts/package does).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QV_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends from what the installed programs and plug-ins link against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The GEGL operation and the OBS filter take their host's functions from the
# program that loads them, so the hosts are suggested rather than depended on.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg | melt | gstreamer1.0-plugins-bad, gimp | gegl, obs-studio")
# No maintainer scripts: CPack's ldconfig calls are needless for plug-ins.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/debian/drop_ldconfig.cmake")
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Finds the gray (nearly colourless) parts of every frame: a pixel is gray
when the larger of its two chroma components is below a threshold that
depends on its luma. Three sliders shape the threshold curve; check boxes
paint non-gray pixels white, strip the colour of gray pixels, or paint
them black, making a two-level mask.
.
This package holds qv-gray, which filters PNG pictures and YUV4MPEG2
streams (for example piped from and to ffmpeg) and runs the filter's
Windows plug-in (qv_gray.dll) in an emulated CPU; the native plug-in
qv-gray loads; the filter as a frei0r plug-in, which ffmpeg
(-vf frei0r=qv_gray), melt and GStreamer find without further setup;
the GEGL operation qv:gray-extraction, for GIMP's GEGL tool and the
gegl command; and the filter for OBS Studio (Gray extraction, among a source's
filters), with a key mode that makes gray parts transparent.")
include(CPack)
