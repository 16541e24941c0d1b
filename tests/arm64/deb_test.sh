#!/usr/bin/env bash
# The arm64 Debian packages (one per host, as on amd64): their control data
# and file lists, every program and plug-in in them built for AArch64, only
# qv-gray depending on more than the C and C++ libraries and never on unicorn,
# lintian (no errors, no hardening-no-bindnow), and qv-gray unpacked from its
# package running under qemu-aarch64 with the plug-in it finds beside it.
# Usage: deb_test.sh PACKAGE_arm64.deb... [QEMU in QEMU_AARCH64]
set -uo pipefail
qemu=${QEMU_AARCH64:-qemu-aarch64}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
debs=()
for deb in "$@"; do
  deb=$(realpath "$deb") debs+=("$deb")
  package=$(dpkg-deb --field "$deb" Package)
  [ "$(dpkg-deb --field "$deb" Architecture)" = arm64 ] || fail "$package: Architecture is $(dpkg-deb --field "$deb" Architecture)"
  depends=$(dpkg-deb --field "$deb" Depends)
  [[ "$depends" == *unicorn* ]] && fail "$package: Depends names unicorn, which the arm64 build does not use: $depends"
  if [ "$package" = qv-gray ]; then
    for lib in libc6 libpng16-16; do
      [[ ", $depends" == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
    done
  else
    others=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -vxE 'libc6|libstdc\+\+6|libgcc-s1' | xargs)
    [ -z "$others" ] || fail "$package depends on $others"
  fi
  dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x $deb"
done
for path in usr/bin/qv-gray usr/lib/aarch64-linux-gnu/qv-gray/libqv_gray.so usr/lib/frei0r-1/qv_gray.so; do
  if [ ! -f "$work/root/$path" ]; then
    fail "no package has /$path"
  elif ! LC_ALL=C readelf -h "$work/root/$path" | grep -q "Machine: *AArch64"; then
    fail "/$path is not built for AArch64"
  fi
done

lintian_out=$(lintian "${debs[@]}" 2>&1)
echo "$lintian_out" | grep -v "running with root privileges"
grep -q '^E: ' <<<"$lintian_out" && fail "lintian reports errors"
grep -q 'hardening-no-bindnow' <<<"$lintian_out" && fail "lintian reports hardening-no-bindnow"

# The unpacked qv-gray finds its plug-in by its own folder, as installed.
described=$("$qemu" "$work/root/usr/bin/qv-gray" describe 2>&1) || fail "qv-gray describe: $described"
grep -q "sliders: *3" <<<"$described" || fail "qv-gray describe printed: $described"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: ${debs[*]}"
