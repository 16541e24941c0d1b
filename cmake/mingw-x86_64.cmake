# Cross build of the other hosts' plug-ins for 64-bit Windows with MinGW-w64
# (Debian g++-mingw-w64-x86-64): the frei0r plug-in for Kdenlive, Shotcut and
# ffmpeg on Windows, the VapourSynth and AviSynth+ plug-ins, each a DLL with the runtime linked in
# (cmake/QvWindowsPlugin.cmake). The host application's qv_gray.dll is 32-bit
# and comes from the mingw preset (mingw-i686.cmake). The test hosts built
# here run under Wine (tests/windows/run.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(qv_mingw_prefix x86_64-w64-mingw32)
# The win32 thread model: no winpthread to link or ship (the plug-ins lock
# with Windows' own primitives).
find_program(CMAKE_CXX_COMPILER NAMES ${qv_mingw_prefix}-g++-win32 ${qv_mingw_prefix}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${qv_mingw_prefix}-gcc-win32 ${qv_mingw_prefix}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${qv_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${qv_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
