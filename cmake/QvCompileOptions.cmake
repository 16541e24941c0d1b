# What the code assumes of the machine, stated here for the build and in
# filter/machine.h for the code (which checks it as it compiles):
# - bytes in little-endian order: the vector kernels load samples and pixels as
#   little-endian lanes, the emulated Windows CPU shares little-endian memory
#   with its host, and only little-endian machines are tested; big-endian
#   targets are refused here rather than built untested;
# - IEEE 754 single and double precision, evaluated at their own precision;
# - floating point pinned so that the threshold table and the frei0r
#   conversion's estimates are the same bit for bit on every compiler and
#   target: no contraction into fused multiply-adds (GCC contracts by default
#   on aarch64 and other targets with FMA instructions; vector code that wants
#   an FMA asks for one by name), no wider intermediates (on 32-bit x86 all
#   arithmetic goes through SSE2 instead of the x87 unit, whose precision the
#   host controls).
if(CMAKE_CXX_BYTE_ORDER STREQUAL "BIG_ENDIAN")
  message(FATAL_ERROR "qv_gray supports little-endian machines only, and ${CMAKE_SYSTEM_PROCESSOR} "
          "is big-endian: it is neither built nor tested for big-endian byte order (see docs/arm64.md).")
endif()
add_library(qv_compile_options INTERFACE)

# 64-bit ARM, whose vector kernels (NEON) sit in the arm/ folders.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$" AND NOT EMSCRIPTEN)
  set(QV_ARCH_AARCH64 ON)
else()
  set(QV_ARCH_AARCH64 OFF)
endif()

if(MSVC)
  target_compile_options(qv_compile_options INTERFACE /W4 /fp:precise /fp:contract-)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(qv_compile_options INTERFACE /arch:SSE2)
  endif()
else()
  target_compile_options(qv_compile_options INTERFACE -Wall -Wextra -ffp-contract=off)
  # (emscripten calls its target x86, but WebAssembly has no x87 to avoid)
  if(NOT EMSCRIPTEN AND (CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR
     (CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "86")))
    target_compile_options(qv_compile_options INTERFACE -msse2 -mfpmath=sse)
  endif()
endif()

# Code that goes into the plug-in: no exceptions on any target, so that it
# needs no unwinding support and no C++ runtime (the MinGW DLL links none at
# all, plugin/CMakeLists.txt; the native module needs the C library only).
add_library(qv_plugin_code_options INTERFACE)
if(MSVC)
  target_compile_options(qv_plugin_code_options INTERFACE /EHs-c-)
else()
  target_compile_options(qv_plugin_code_options INTERFACE -fno-exceptions)
endif()
if(MINGW)
  target_compile_options(qv_plugin_code_options INTERFACE -fno-asynchronous-unwind-tables)
elseif(NOT WIN32 AND NOT APPLE AND NOT EMSCRIPTEN)
  # Only the libraries a plug-in calls into end up needed. Debian's g++ links
  # this way by default, but not under the sanitizers, and other toolchains
  # record the C++ runtime g++ adds whether it is used or not.
  target_link_options(qv_plugin_code_options INTERFACE -Wl,--as-needed)
endif()

# Linux programs and plug-ins resolve every symbol when they are loaded and
# then keep their relocated tables read-only (full RELRO), as Debian's
# hardening asks of packaged ELF files (lintian: hardening-no-bindnow).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT EMSCRIPTEN)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
