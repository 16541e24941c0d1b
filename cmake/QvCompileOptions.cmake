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

# Code that goes into the plug-in. The MinGW DLL links without the C++ runtime
# (plugin/CMakeLists.txt), so its code must not need unwinding support.
add_library(qv_plugin_code_options INTERFACE)
if(MINGW)
  target_compile_options(qv_plugin_code_options INTERFACE -fno-exceptions -fno-asynchronous-unwind-tables)
endif()
