# Warnings, and floating point pinned so that the threshold table is the same
# bit for bit on every compiler and target: no contraction into fused
# multiply-adds, no wider intermediates (on 32-bit x86 all arithmetic goes
# through SSE2 instead of the x87 unit, whose precision the host controls).
add_library(qv_compile_options INTERFACE)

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
