# Shared by the scripts: installs what is missing from Debian 12's packages.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Packages every build needs; scripts add their own.
QV_PACKAGES=(
  g++ cmake ninja-build pkg-config   # compiler and build
  libgtest-dev libgmock-dev          # unit tests
  libbenchmark-dev                   # benchmarks
  libcli11-dev                       # command-line parsing for qv-gray
  libpng-dev                         # PNG files
  libjpeg62-turbo-dev                # JPEG input of qv-gray apply (libjpeg-turbo, as djpeg decodes)
  libjpeg-turbo-progs                # cjpeg and djpeg: qv-gray's JPEG test pictures and reference pixels
  ffmpeg                             # the video pipeline tests of qv-gray apply
  python3 python3-mpmath             # regenerating the reference thresholds
  g++-mingw-w64-i686 binutils-mingw-w64-i686  # cross build of qv_gray.dll, and objdump for its checks
  libunicorn-dev                     # the emulated 32-bit x86 CPU that runs the DLL
  frei0r-plugins-dev                 # frei0r.h, for the frei0r plug-in qv_gray.so
  melt gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad  # frei0r hosts in the tests
)

# The frei0r speed comparison: Debian's frei0r filters (invert0r).
QV_FREI0R_BENCH_PACKAGES=(frei0r-plugins)
QV_BENCH_PACKAGES=(imagemagick)  # scripts/bench: ImageMagick's convert, a peer for PNG pictures

# The editors' own panels: Kdenlive (and kdenlive_render) and Shotcut, started
# headless under Xvfb (xauth for xvfb-run) to check the plug-in's descriptions
# and save projects; Kdenlive is driven over D-Bus (dbus-run-session,
# dbus-send), Shotcut with xdotool.
QV_EDITOR_PACKAGES=(kdenlive shotcut melt xvfb xauth dbus-daemon dbus-bin xdotool)

# The GEGL operation (gegl/): GEGL's and babl's headers to build it against,
# and the gegl command that runs it in the tests.
QV_GEGL_PACKAGES=(libgegl-dev libbabl-dev gegl gettext)  # gettext: msgfmt for its translations

# GIMP's menu entry for it (gimp/): libgimp to build the plug-in; GIMP under
# Xvfb, and GEGL through GObject introspection, in its test (tests/gimp/run.sh).
QV_GIMP_BUILD_PACKAGES=(libgimp2.0-dev)  # the entry alone (scripts/run, the packages)
QV_GIMP_PACKAGES=(libgimp2.0-dev gimp xvfb xauth xdotool python3-gi gir1.2-gegl-0.4)

# The VapourSynth and AviSynth+ plug-ins' hosts, built from the vendored sources
# by their test stages (tests/hosts/build.sh): VapourSynth's autotools build
# with Cython, Python's headers and zimg; AviSynth+ needs only CMake and g++.
QV_SCRIPTING_PACKAGES=(autoconf automake libtool make cython3 python3-dev libzimg-dev)

# Where the mingw preset puts the DLL.
QV_DLL_BUILD=build/mingw/plugin/qv_gray.dll

# build_dll: cross-builds qv_gray.dll with the mingw preset.
build_dll() {
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw -j "$(jobs)"
}

# 64-bit Windows: Debian's MinGW-w64 x86-64 cross compiler for the other hosts'
# plug-ins as 64-bit DLLs (the frei0r one for Kdenlive, Shotcut and ffmpeg on
# Windows), which the Windows zip carries; and Wine, which runs them in
# tests/windows/run.sh (wine64 runs 64-bit programs, wine brings the wine
# command, wineboot and wineserver).
QV_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64)
QV_WINE_PACKAGES=(wine wine64)
# Where the mingw-x64 preset builds.
QV_WIN64_BUILD=build/mingw-x64

# build_win64: cross-builds the 64-bit Windows plug-ins (and their test host)
# with the mingw-x64 preset.
build_win64() {
  cmake --preset mingw-x64 >/dev/null
  cmake --build --preset mingw-x64 -j "$(jobs)"
}

# The fuzzer: clang with libFuzzer and the sanitizer runtimes.
QV_FUZZ_PACKAGES=(clang libclang-rt-14-dev libfuzzer-14-dev)

# The tuning page: emscripten builds it (into the native build, QV_BUILD_WEB);
# node runs its module's tests and drives Chromium for the page's; the CJK
# fonts show its Japanese labels; djpeg (libjpeg-turbo, as in Chromium) is what
# the page's JPEG decoding is checked against.
QV_WEB_PACKAGES=(emscripten nodejs chromium fonts-noto-cjk libjpeg-turbo-progs)
# npm, for the page test's modules: Debian's nodejs comes without it. Installed
# only when no npm is on PATH: a node that brings its own npm keeps it (Debian's
# npm package conflicts with such a node).
QV_NPM_PACKAGES=(npm)

# web_test_modules: the page test's pinned npm packages (tests/web/package-lock.json).
web_test_modules() {
  command -v npm >/dev/null || ensure_packages "${QV_NPM_PACKAGES[@]}"
  command -v npm >/dev/null || { echo "npm is missing: the page tests need node with npm" >&2; return 1; }
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
}

# The OBS Studio filter: libobs's headers to build it (the package build needs
# only these); for its tests OBS itself (its effect files and plug-ins, which
# the headless tests load) and a screen-less X server with Mesa's software
# renderer (llvmpipe); the CJK fonts show the Japanese texts in the picture of
# its properties.
QV_OBS_BUILD_PACKAGES=(libobs-dev)
QV_OBS_PACKAGES=("${QV_OBS_BUILD_PACKAGES[@]}" obs-studio xvfb xauth libegl-mesa0 libgl1-mesa-dri libgles2 fonts-noto-cjk)

# Packaging: the .deb's dependencies (dpkg-shlibdeps), its checks (lintian, and
# desktop-file-validate for the page's launcher), and the clean Debian root it
# is installed into for the test.
QV_PACKAGE_PACKAGES=(dpkg-dev fakeroot file lintian debootstrap unzip desktop-file-utils)
# Where scripts/package builds the Debian package.
QV_PACKAGE_BUILD=build/package

# arm64: Debian's cross compiler, qemu-user to run what it builds, and the
# arm64 libraries through multiarch (their C library, libc6:arm64, is what the
# emulated programs run on). ensure_architecture arm64 first.
QV_ARM64_PACKAGES=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
                   libgtest-dev:arm64 libgmock-dev:arm64 libpng-dev:arm64 libstdc++6:arm64
                   libjpeg62-turbo-dev:arm64)
# The arm64 .deb's dependencies: dpkg-shlibdeps looks up every library its
# programs link among the installed arm64 packages (the cross compiler's own
# copies under /usr/aarch64-linux-gnu belong to no arm64 package).
QV_ARM64_DEB_PACKAGES=(libc6:arm64 libgcc-s1:arm64 libstdc++6:arm64 libpng16-16:arm64 zlib1g:arm64)

# build_arm64_deb OUTDIR: the arm64 Debian package, cross-built as the native
# one is (Release for /usr, Debian's build flags for arm64, the multiarch
# libdir, which GNUInstallDirs leaves out of cross builds), into OUTDIR.
# qv-gray there runs native plug-ins only (no emulated Windows CPU).
build_arm64_deb() {
  local build=${QV_PACKAGE_BUILD}-arm64
  (
    export DEB_HOST_ARCH=arm64  # dpkg-buildflags' flags and dpkg-shlibdeps' libraries for arm64
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib/aarch64-linux-gnu \
      -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF \
      -DQV_BUILD_TOOLS=ON -DQV_BUILD_EMULATOR=OFF -DQV_BUILD_WEB=OFF -DQV_BUILD_FREI0R=ON --no-warn-unused-cli >/dev/null
    cmake --build "$build" -j "$(jobs)"
    rm -rf "$build/packages"
    (cd "$build" && fakeroot cpack -G DEB >/dev/null)
  )
  cp "$build"/packages/*_arm64.deb "$1/"
}

# ensure_architecture ARCH: lets dpkg install packages of ARCH (multiarch).
ensure_architecture() {
  [ "$(dpkg --print-architecture)" = "$1" ] && return
  dpkg --print-foreign-architectures | grep -qx "$1" && return
  local sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo)
  "${sudo[@]}" dpkg --add-architecture "$1"
}

# What each script installs before its first step: package lists by name, and
# "npm" for web_test_modules (npm when missing, then the page test's modules).
QV_TEST_NEEDS=(QV_PACKAGES QV_FUZZ_PACKAGES QV_WEB_PACKAGES QV_GEGL_PACKAGES QV_OBS_BUILD_PACKAGES QV_OBS_PACKAGES
               QV_EDITOR_PACKAGES QV_PACKAGE_PACKAGES QV_ARM64_PACKAGES QV_ARM64_DEB_PACKAGES QV_WINDOWS_PACKAGES
               QV_WINE_PACKAGES QV_SCRIPTING_PACKAGES QV_GIMP_PACKAGES npm)
QV_RUN_NEEDS=(QV_PACKAGES QV_WEB_PACKAGES QV_GEGL_PACKAGES QV_GIMP_BUILD_PACKAGES QV_OBS_BUILD_PACKAGES)
QV_RUN_PACKAGE_NEEDS=(QV_PACKAGES QV_PACKAGE_PACKAGES QV_GEGL_PACKAGES QV_GIMP_BUILD_PACKAGES QV_OBS_BUILD_PACKAGES
                      QV_WINDOWS_PACKAGES)
# What scripts/run package --arm64 installs on top (it adds arm64 to dpkg's architectures).
QV_RUN_PACKAGE_ARM64_NEEDS=(QV_ARM64_PACKAGES QV_ARM64_DEB_PACKAGES)

# The programs the scripts and their tests call, by the entry above that brings
# them. tests/packaging/programs_test.sh runs each script's install step in a
# fresh Debian 12 root and finds there every program of that script's entries;
# it also fails on a QV_*_PACKAGES list that has no line here, so a new list
# comes with the programs it is for (empty when it brings none).
declare -A QV_PROGRAMS=(
  [QV_PACKAGES]="g++ cmake ctest cpack ninja pkg-config nm readelf python3 ffmpeg
                 i686-w64-mingw32-g++ i686-w64-mingw32-objdump melt gst-launch-1.0 gst-inspect-1.0 cjpeg djpeg"
  [QV_FUZZ_PACKAGES]="clang clang++"
  [QV_WEB_PACKAGES]="emcc node chromium djpeg"
  [QV_GEGL_PACKAGES]="gegl msgfmt"
  [QV_GIMP_PACKAGES]="gimp xvfb-run Xvfb xauth xdotool"
  [QV_GIMP_BUILD_PACKAGES]=""    # headers and libraries only
  [QV_SCRIPTING_PACKAGES]="autoreconf aclocal automake libtoolize make cython3"
  [QV_OBS_BUILD_PACKAGES]=""     # headers only
  [QV_OBS_PACKAGES]="obs Xvfb xvfb-run xauth"
  [QV_EDITOR_PACKAGES]="kdenlive kdenlive_render shotcut melt Xvfb xvfb-run xauth dbus-daemon dbus-run-session xdotool"
  [npm]="npm"
  [QV_PACKAGE_PACKAGES]="dpkg-buildflags dpkg-architecture dpkg-shlibdeps dpkg-deb fakeroot file lintian debootstrap unzip desktop-file-validate"
  [QV_FREI0R_BENCH_PACKAGES]=""   # scripts/bench-frei0r: Debian's frei0r plug-ins, no program
  [QV_BENCH_PACKAGES]="convert"   # scripts/bench
  [QV_NPM_PACKAGES]=""            # installed through the npm entry
  [QV_WINDOWS_PACKAGES]="x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump"
  [QV_WINE_PACKAGES]="wine wineboot wineserver"
  [QV_ARM64_PACKAGES]="aarch64-linux-gnu-g++ aarch64-linux-gnu-readelf qemu-aarch64"  # tests/arm64/run.sh, after ensure_architecture arm64
  [QV_ARM64_DEB_PACKAGES]=""      # libraries only: programs_test.sh runs dpkg-shlibdeps on an arm64 program
)

# install_needs NAME...: installs the named package lists (and runs the npm step
# for "npm"), as in QV_TEST_NEEDS.
install_needs() {
  local packages=() name
  for name in "$@"; do
    [ "$name" = npm ] && continue
    [[ "$name" = QV_ARM64_* ]] && ensure_architecture arm64  # its :arm64 libraries
    local all="$name[@]"
    packages+=("${!all}")
  done
  ensure_packages "${packages[@]}"
  for name in "$@"; do
    [ "$name" != npm ] || web_test_modules
  done
}

# ensure_packages PKG...: installs those that are not installed yet.
ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" = 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Parallel jobs: QV_JOBS, or one per core.
jobs() { echo "${QV_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }
