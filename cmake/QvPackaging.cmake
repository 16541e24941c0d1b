# Installed extras and the packages: Debian packages, one per host (qv-gray
# with the native plug-in it loads; the frei0r plug-in with the editors'
# panels; the OBS filter; the GEGL operation; the web page; the VapourSynth
# and AviSynth+ plug-ins; each when built) and, from the Windows cross build, a zip of
# qv_gray.dll with a note on installing it, and a folder per other host with
# its 64-bit plug-in.

set(QV_RELEASE_DATE "Mon, 14 Dec 2026 00:00:00 +0000" CACHE STRING
    "Date of this version, RFC 2822 (the Debian changelog entry)")
# The project's maintainers, as its repository's commits name them; the project
# has no home page yet (Homepage is left out while this is empty).
set(QV_PACKAGE_MAINTAINER "qv_gray maintainers <maintainers@users.noreply.c-seed-d972a8b8.example>" CACHE STRING
    "Maintainer named in the packages")
set(QV_PACKAGE_HOMEPAGE "" CACHE STRING "Home page named in the packages (none: no Homepage field)")

set(CPACK_PACKAGE_NAME qv-gray)
set(CPACK_PACKAGE_VENDOR "qv_gray developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# (No CPACK_PACKAGE_DESCRIPTION_SUMMARY: each Debian package has its own synopsis.)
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

# The page's launcher in the desktop's menu: opens the installed page in the
# default web browser.
if(QV_WEB_DIR)
  if(IS_ABSOLUTE "${QV_WEB_INSTALL_DIR}")
    set(QV_WEB_PAGE_FULL "${QV_WEB_INSTALL_DIR}/index.html")
  else()
    set(QV_WEB_PAGE_FULL "${CMAKE_INSTALL_PREFIX}/${QV_WEB_INSTALL_DIR}/index.html")
  endif()
  configure_file("${PROJECT_SOURCE_DIR}/packaging/qv-gray-web.desktop.in" qv-gray-web.desktop @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/qv-gray-web.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications"
          COMPONENT web)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/qv-gray-web.lintian-overrides"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME qv-gray-web COMPONENT web)
endif()

# One Debian package per host, each with what that host loads and nothing
# else: component (or, for qv-gray, components), package name, the face's
# target (the page: its build folder), the synopsis and what the package holds.
set(qv_deb_packages tool frei0r obs gegl gimp web vapoursynth avisynth)
set(qv_deb_tool_package qv-gray)
set(qv_deb_tool_components tools plugin)
set(qv_deb_tool_target qv-gray)
set(qv_deb_tool_summary "gray-extraction filter (qv灰色抽出): qv-gray command for pictures and video")
set(qv_deb_tool_text "qv-gray filters PNG and JPEG pictures and YUV4MPEG2 streams (for example piped
from and to ffmpeg) with the filter's native plug-in, which this package
holds too, and runs the filter's Windows plug-in (qv_gray.dll) in an emulated
CPU. \"qv-gray web\" prints where the tuning page is installed.")
set(qv_deb_frei0r_package qv-gray-frei0r)
set(qv_deb_frei0r_summary "gray-extraction filter (qv灰色抽出): frei0r plug-in, Kdenlive and Shotcut")
set(qv_deb_frei0r_text "The filter as a frei0r plug-in, which ffmpeg (-vf frei0r=qv_gray), melt and
GStreamer find without further setup, with its panels for Kdenlive (Effects)
and Shotcut (Filters, Video).")
set(qv_deb_obs_package qv-gray-obs)
set(qv_deb_obs_summary "gray-extraction filter (qv灰色抽出): OBS Studio filter")
set(qv_deb_obs_text "The filter for OBS Studio (Gray extraction, among a source's filters), with a
key mode that makes gray parts transparent.")
set(qv_deb_gegl_package qv-gray-gegl)
set(qv_deb_gegl_summary "gray-extraction filter (qv灰色抽出): GEGL operation for GIMP")
set(qv_deb_gegl_text "The GEGL operation qv:gray-extraction, for GIMP and the gegl command.")
set(qv_deb_gimp_package qv-gray-gimp)
set(qv_deb_gimp_summary "gray-extraction filter (qv灰色抽出): GIMP's Colors menu entry")
set(qv_deb_gimp_text "GIMP 2.10's entry Colors > Gray Extraction..., with a dialog and a preview,
which runs the GEGL operation (qv-gray-gegl) on the layer or the selection.")
set(qv_deb_web_package qv-gray-web)
set(qv_deb_web_summary "gray-extraction filter (qv灰色抽出): tuning page for the web browser")
set(qv_deb_web_text "A page that runs the filter in the web browser (WebAssembly) on your own
pictures while you move its sliders, and gives the settings for each of the
filter's hosts. It opens from the desktop's menu (Gray extraction tuning page)
or with \"qv-gray web --open\"; nothing leaves the computer.")
set(qv_deb_vapoursynth_package qv-gray-vapoursynth)
set(qv_deb_vapoursynth_summary "gray-extraction filter (qv灰色抽出): VapourSynth plug-in")
set(qv_deb_vapoursynth_text "The filter as a VapourSynth plug-in (core.qv.Gray), which VapourSynth loads
from its plug-in folder by itself.")
set(qv_deb_avisynth_package qv-gray-avisynth)
set(qv_deb_avisynth_summary "gray-extraction filter (qv灰色抽出): AviSynth+ plug-in")
set(qv_deb_avisynth_text "The filter as an AviSynth+ plug-in (QvGray), which AviSynth+ loads from its
plug-in folder by itself.")
foreach(p IN ITEMS frei0r obs gegl gimp vapoursynth avisynth)
  set(qv_deb_${p}_components ${p})
endforeach()
set(qv_deb_web_components web)
set(qv_deb_frei0r_target qv_gray_frei0r)
set(qv_deb_obs_target qv_gray_obs)
set(qv_deb_gegl_target qv_gray_gegl)
set(qv_deb_gimp_target qv_gray_gimp)
set(qv_deb_vapoursynth_target qv_gray_vapoursynth)
set(qv_deb_avisynth_target qv_gray_avisynth)

# The licence, in Debian's machine-readable form, the changelog and a note on
# the other packages go into every package's /usr/share/doc/<package>.
if(QV_PACKAGE_HOMEPAGE)
  set(QV_PACKAGE_SOURCE "${QV_PACKAGE_HOMEPAGE}")
else()
  set(QV_PACKAGE_SOURCE "the qv_gray source repository, version ${PROJECT_VERSION}")
endif()
configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in" copyright @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in" changelog @ONLY)
find_program(QV_GZIP gzip)
if(QV_GZIP)
  # -n: no name or time stamp in the header, so the files are the same on every build.
  execute_process(COMMAND "${QV_GZIP}" -9nc "${PROJECT_BINARY_DIR}/changelog"
                  OUTPUT_FILE "${PROJECT_BINARY_DIR}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
endif()
set(QV_PACKAGES_TEXT "")
foreach(p IN LISTS qv_deb_packages)
  string(REGEX REPLACE "^[^:]*: " "" what "${qv_deb_${p}_summary}")
  string(APPEND QV_PACKAGES_TEXT "  ${qv_deb_${p}_package}: ${what}\n")
endforeach()
foreach(p IN LISTS qv_deb_packages)
  set(QV_THIS_PACKAGE "${qv_deb_${p}_package}")
  set(QV_THIS_PACKAGE_TEXT "${qv_deb_${p}_text}")
  string(REGEX REPLACE "." "=" QV_THIS_PACKAGE_UNDERLINE "${QV_THIS_PACKAGE} for Debian")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/README.Debian.in" "debian/${QV_THIS_PACKAGE}/README.Debian" @ONLY)
  list(GET qv_deb_${p}_components 0 component)
  if(p STREQUAL tool)
    set(doc_dir "${QV_DOC_INSTALL_DIR}")
  else()
    set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${QV_THIS_PACKAGE}")
  endif()
  if((p STREQUAL web AND NOT QV_WEB_DIR) OR (NOT p STREQUAL web AND NOT TARGET ${qv_deb_${p}_target}))
    continue()
  endif()
  set(files "${PROJECT_BINARY_DIR}/copyright" "${PROJECT_BINARY_DIR}/debian/${QV_THIS_PACKAGE}/README.Debian")
  if(QV_GZIP)
    list(APPEND files "${PROJECT_BINARY_DIR}/changelog.gz")
  endif()
  foreach(file IN LISTS files)
    install(FILES "${file}" DESTINATION "${doc_dir}" COMPONENT ${component})
  endforeach()
endforeach()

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
set(CPACK_DEB_COMPONENT_INSTALL ON)
# A cross build's package is for the machine it was built for (CPack would
# name the build machine's); dpkg-shlibdeps then needs DEB_HOST_ARCH set to the
# same (scripts/package does).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(QV_PACKAGE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QV_PACKAGE_HOMEPAGE}")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends from what each package's programs and plug-ins link against. The
# GEGL operation, the OBS filter and the scripting plug-ins take their host's
# functions from the program that loads them, so their hosts are suggested.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
foreach(p IN LISTS qv_deb_packages)
  string(TOUPPER "${p}" group)
  foreach(component IN LISTS qv_deb_${p}_components)
    string(TOUPPER "${component}" c)
    set(CPACK_COMPONENT_${c}_GROUP ${p})
  endforeach()
  set(CPACK_DEBIAN_${group}_PACKAGE_NAME ${qv_deb_${p}_package})
  set(CPACK_DEBIAN_${group}_DESCRIPTION "${qv_deb_${p}_summary}
${qv_deb_${p}_text}
.
The filter finds the gray (nearly colourless) parts of every frame: a pixel
is gray when the larger of its two chroma components is below a threshold
that depends on its luma. Three sliders shape the threshold curve; check
boxes paint non-gray pixels white, strip the colour of gray pixels, or paint
them black, making a two-level mask. Every host gives the same pixels.")
endforeach()
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS "qv-gray-web, ffmpeg")
set(CPACK_DEBIAN_FREI0R_PACKAGE_SUGGESTS "ffmpeg | melt | gstreamer1.0-plugins-bad, kdenlive, shotcut")
set(CPACK_DEBIAN_OBS_PACKAGE_SUGGESTS "obs-studio")
set(CPACK_DEBIAN_GEGL_PACKAGE_SUGGESTS "gimp | gegl")
# GIMP's entry runs the operation, and is GIMP's plug-in: both it needs.
set(CPACK_DEBIAN_GIMP_PACKAGE_DEPENDS "qv-gray-gegl (= ${CPACK_PACKAGE_VERSION}), gimp (>= 2.10)")
set(CPACK_DEBIAN_GIMP_PACKAGE_SECTION graphics)
# The page is the same file on every machine; its launcher opens it with xdg-open.
set(CPACK_DEBIAN_WEB_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_WEB_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_WEB_PACKAGE_SUGGESTS "chromium | firefox-esr | www-browser")
set(CPACK_DEBIAN_WEB_PACKAGE_SECTION web)
# No maintainer scripts: CPack's ldconfig calls are needless for plug-ins.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/debian/drop_ldconfig.cmake")
include(CPack)
