# Cross build of the plug-in for 32-bit x86 Windows with MinGW-w64 (Debian
# g++-mingw-w64-i686). Only the plug-in is built: host tools and tests need
# the build machine and are switched off for cross builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(qv_mingw_prefix i686-w64-mingw32)
# The win32 thread model needs no winpthread; either variant works, since the
# plug-in links no C++ runtime at all.
find_program(CMAKE_CXX_COMPILER NAMES ${qv_mingw_prefix}-g++-win32 ${qv_mingw_prefix}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${qv_mingw_prefix}-gcc-win32 ${qv_mingw_prefix}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${qv_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${qv_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
