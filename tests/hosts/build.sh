#!/usr/bin/env bash
# Builds a video-scripting host from its vendored source (tests/third_party)
# once, into a cache folder the next run reuses: build/hosts/NAME-HASH, HASH
# the start of the tarball's SHA-256, so a new tarball builds afresh. Prints
# the installed prefix on standard output, its build log and time on standard
# error. Several runs at once wait for each other (flock).
# Usage: build.sh vapoursynth|avisynth
# Environment: QV_HOST_CACHE (the cache folder, default build/hosts of this
# repository), QV_JOBS (parallel jobs, default 3).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
host=$1
case $host in
  vapoursynth) tarball=$root/tests/third_party/vapoursynth/vapoursynth-R65.tar.gz ;;
  avisynth) tarball=$root/tests/third_party/avisynthplus/avisynthplus-3.7.5.tar.gz ;;
  *) echo "build.sh: unknown host $host" >&2; exit 2 ;;
esac
cache=${QV_HOST_CACHE:-$root/build/hosts}
hash=$(sha256sum "$tarball" | cut -c1-16)
prefix=$cache/$host-$hash
mkdir -p "$cache"
exec 9>"$cache/$host.lock"
flock 9
if [ -e "$prefix/.complete" ]; then
  echo "$host: cached in $prefix" >&2
  echo "$prefix"
  exit 0
fi
start=$SECONDS
jobs=${QV_JOBS:-3}
rm -rf "$prefix" "$prefix.src"
mkdir -p "$prefix.src"
tar xzf "$tarball" -C "$prefix.src" --strip-components=1
log=$prefix.log
echo "$host: building from $(basename "$tarball") into $prefix (log: $log)" >&2
(
  cd "$prefix.src"
  case $host in
    vapoursynth)
      # The core library, vspipe, VSScript and the Python module vspipe's
      # scripts import; zimg from Debian.
      ./autogen.sh
      ./configure --prefix="$prefix" --disable-static PYTHON=/usr/bin/python3
      make -j"$jobs"
      make install
      ;;
    avisynth)
      # The core only: the bundled plug-ins are not in the tarball.
      cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DENABLE_PLUGINS=OFF \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
      cmake --build build -j "$jobs"
      cmake --install build
      ;;
  esac
) >"$log" 2>&1 || { tail -n 30 "$log" >&2; echo "$host: the build failed (log: $log)" >&2; exit 1; }
rm -rf "$prefix.src"
touch "$prefix/.complete"
cpu=$(times | tail -n 1)  # user and system time of the build's processes
echo "$host: built in $((SECONDS - start)) s (build processes: ${cpu% *} user, ${cpu#* } system)" >&2
echo "$prefix"
