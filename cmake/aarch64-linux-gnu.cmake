# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu and the
# arm64 libraries installed through multiarch (libpng-dev:arm64,
# libgtest-dev:arm64). Programs built here run under qemu-aarch64, so qv-gray
# and the tests build and run as in a native build (the emulated Windows CPU
# aside). They run on the arm64 C library that multiarch installs beside the
# build machine's (libc6:arm64, which the arm64 libraries depend on), not with
# the cross toolchain's copy as root (-L /usr/aarch64-linux-gnu): under qemu
# 7.2 a program started that way hangs in its first std::thread.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(qv_cross_triplet aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${qv_cross_triplet}-g++-12 ${qv_cross_triplet}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${qv_cross_triplet}-gcc-12 ${qv_cross_triplet}-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE ${qv_cross_triplet})

find_program(qv_qemu NAMES qemu-aarch64 qemu-aarch64-static)
if(qv_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${qv_qemu}")
endif()

# Headers and libraries: the cross toolchain's own, then the arm64 ones that
# multiarch puts beside the build machine's under /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${qv_cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${qv_cross_triplet}/pkgconfig:/usr/share/pkgconfig")
