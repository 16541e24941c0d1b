#!/usr/bin/env bash
# The arm64 stage of scripts/test: the aarch64 preset cross-built with
# Debian's g++-aarch64-linux-gnu, its whole native suite (NEON kernels
# included) run under qemu-aarch64, the arm64 bytes compared with the x86
# build's (X86_BUILD, default build/release), and the arm64 .deb packages built and checked.
# Usage: tests/arm64/run.sh [X86_BUILD]
source "$(dirname "$0")/../../scripts/common.sh"
x86_build=${1:-build/release}
install_needs QV_PACKAGES QV_PACKAGE_PACKAGES QV_ARM64_PACKAGES QV_ARM64_DEB_PACKAGES  # (scripts/test has them already)

cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 -j "$(jobs)"
ctest --preset aarch64 -j "$(jobs)"

# The x86 programs to compare with, built where the x86 build lacks them.
[ -f "$x86_build/CMakeCache.txt" ] || cmake --preset release >/dev/null
cmake --build "$x86_build" -j "$(jobs)" --target qv-gray qv_gray qv_gray_frei0r qv_frei0r_apply
bash tests/arm64/same_bytes.sh "$x86_build" build/aarch64 "$(command -v ffmpeg)"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
build_arm64_deb "$out"
bash tests/arm64/deb_test.sh "$out"/*_arm64.deb
