#!/usr/bin/env bash
# The arm64 Debian package: its control data and file list, every program and
# plug-in in it built for AArch64, lintian (no errors), and qv-gray unpacked
# from it running under qemu-aarch64 with the plug-in it finds beside it.
# Usage: deb_test.sh PACKAGE_arm64.deb [QEMU]
set -uo pipefail
deb=$(realpath "$1") qemu=${2:-qemu-aarch64}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
field() { dpkg-deb --field "$deb" "$1"; }

[ "$(field Package)" = qv-gray ] || fail "Package is $(field Package)"
[ "$(field Architecture)" = arm64 ] || fail "Architecture is $(field Architecture)"
depends=$(field Depends)
for lib in libc6 libpng16-16; do
  [[ ", $depends" == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
done
[[ "$depends" == *unicorn* ]] && fail "Depends names unicorn, which the arm64 build does not use: $depends"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
for path in usr/bin/qv-gray usr/lib/aarch64-linux-gnu/qv-gray/libqv_gray.so usr/lib/frei0r-1/qv_gray.so; do
  if [ ! -f "$work/root/$path" ]; then
    fail "the package has no /$path"
  elif ! LC_ALL=C readelf -h "$work/root/$path" | grep -q "Machine: *AArch64"; then
    fail "/$path is not built for AArch64"
  fi
done

lintian_out=$(lintian "$deb" 2>&1)
echo "$lintian_out" | grep -v "running with root privileges"
grep -q '^E: ' <<<"$lintian_out" && fail "lintian reports errors"

# The unpacked qv-gray finds its plug-in by its own folder, as installed.
described=$("$qemu" "$work/root/usr/bin/qv-gray" describe 2>&1) || fail "qv-gray describe: $described"
grep -q "sliders: *3" <<<"$described" || fail "qv-gray describe printed: $described"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: $deb"
