#!/usr/bin/env bash
# The Debian package as a user gets it: its control data and file list,
# lintian (no errors), then installed with apt into a clean Debian root
# (debootstrap, minbase, with ffmpeg), where qv-gray runs from PATH and
# ffmpeg finds the frei0r plug-in with no FREI0R_PATH; purging removes it.
# The clean root (tests/packaging/clean_root.sh) and a copy of it with ffmpeg
# are made once and kept under QV_CLEAN_ROOT_CACHE (default build/clean-root);
# each run works on a throw-away overlay of the copy.
# Needs root (chroot, mounts).
# With QV_DEB_EXPECT_FREI0R=1 a package without the frei0r plug-in fails;
# otherwise the frei0r step is reported as skipped. QV_DEB_EXPECT_GEGL=1 does
# the same for the GEGL operation, and QV_DEB_EXPECT_OBS=1 for the OBS filter,
# which must stay out of Depends (Suggests: obs-studio).
# Usage: deb_test.sh PACKAGE.deb
set -uo pipefail
deb=$(realpath "$1")
source "$(dirname "$0")/clean_root.sh"
suite=$clean_root_suite cache=$clean_root_cache
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
finish() { ((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }; echo "ok: $deb"; exit 0; }

# ---- control data and contents
info=$(dpkg-deb --info "$deb") || { echo "FAIL: dpkg-deb --info" >&2; exit 1; }
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = qv-gray ] || fail "Package is $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
depends=$(field Depends)
for lib in libc6 libpng16-16 libunicorn2; do
  [[ ", $depends" == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
done
grep -q "^ Maintainer: .*<.*@.*>" <<<"$info" || fail "no maintainer address"
# Nothing to do on install or removal: the plug-ins are opened by path, so
# ldconfig (CPack's default scripts) has nothing to find.
maintainer_scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -xE '(pre|post)(inst|rm)|config|triggers')
[ -z "$maintainer_scripts" ] || fail "the package has maintainer scripts: $(echo $maintainer_scripts)"

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for path in ./usr/bin/qv-gray "./usr/lib/$multiarch/qv-gray/libqv_gray.so" \
            ./usr/share/doc/qv-gray/copyright ./usr/share/doc/qv-gray/changelog.gz ./usr/share/man/man1/qv-gray.1.gz; do
  grep -qx -- "$path" <<<"$contents" || fail "the package has no $path"
done
if grep -qx ./usr/lib/frei0r-1/qv_gray.so <<<"$contents"; then frei0r=yes; else frei0r=no; fi
[ "$frei0r" = no ] && [ "${QV_DEB_EXPECT_FREI0R:-0}" = 1 ] && fail "the package has no ./usr/lib/frei0r-1/qv_gray.so"
# With the plug-in, the editors' descriptions of it where Debian's Kdenlive and Shotcut read them.
editor_files=(./usr/share/kdenlive/effects/frei0r_qv_gray.xml ./usr/share/shotcut/qml/filters/qv_gray/meta.qml
              ./usr/share/shotcut/qml/filters/qv_gray/ui.qml)
if [ "$frei0r" = yes ]; then
  for path in "${editor_files[@]}"; do grep -qx -- "$path" <<<"$contents" || fail "the package has no $path"; done
fi
# The GEGL operation where GEGL looks for modules; it takes GEGL from the
# program that loads it, so GEGL is suggested, never a dependency.
gegl_module="./usr/lib/$multiarch/gegl-0.4/qv-gray.so"
if grep -qx -- "$gegl_module" <<<"$contents"; then gegl=yes; else gegl=no; fi
[ "$gegl" = no ] && [ "${QV_DEB_EXPECT_GEGL:-0}" = 1 ] && fail "the package has no $gegl_module"
if [ "$gegl" = yes ]; then
  [[ "$depends" == *gegl* || "$depends" == *babl* || "$depends" == *glib* ]] && fail "Depends names GEGL, babl or GLib: $depends"
  [[ "$(field Suggests)" == *gegl* ]] || fail "Suggests does not name gegl: $(field Suggests)"
fi
obs_module="./usr/lib/$multiarch/obs-plugins/qv-gray.so"
if grep -qx -- "$obs_module" <<<"$contents"; then
  for path in ./usr/share/obs/obs-plugins/qv-gray/qv_gray.effect ./usr/share/obs/obs-plugins/qv-gray/locale/en-US.ini \
              ./usr/share/obs/obs-plugins/qv-gray/locale/ja-JP.ini; do
    grep -qx -- "$path" <<<"$contents" || fail "the package has the OBS filter but no $path"
  done
  [[ "$(field Suggests)" == *obs-studio* ]] || fail "Suggests lacks obs-studio: $(field Suggests)"
  [[ "$depends" != *libobs* && "$depends" != *obs-studio* ]] || fail "Depends names OBS: $depends"
elif [ "${QV_DEB_EXPECT_OBS:-0}" = 1 ]; then
  fail "the package has no $obs_module"
fi
vapoursynth_plugin="./usr/lib/$multiarch/vapoursynth/qv_gray_vs.so" avisynth_plugin="./usr/lib/$multiarch/avisynth/qv_gray_avs.so"
stray=$(grep -E '\.so' <<<"$contents" | grep -vx -e "./usr/lib/$multiarch/qv-gray/libqv_gray.so" -e "./usr/lib/$multiarch/qv-gray/qv_gray_emulator.so" \
  -e ./usr/lib/frei0r-1/qv_gray.so \
  -e "$gegl_module" -e "$obs_module" -e "$vapoursynth_plugin" -e "$avisynth_plugin")
[ -z "$stray" ] || fail "shared objects outside the plug-in folders: $stray"

# ---- lintian
lintian_out=$(lintian "$deb" 2>&1)
echo "$lintian_out" | grep -v "running with root privileges"
grep -q '^E: ' <<<"$lintian_out" && fail "lintian reports errors"

# ---- a clean root
if [ "$(id -u)" != 0 ]; then
  echo "skipped: installing into a clean root needs root (chroot and mounts)"
  finish
fi
root_cache="$cache/$suite-ffmpeg"
if [ ! -f "$root_cache/.complete" ]; then
  base=$(clean_root_base) || exit 1
  echo "making a clean $suite root with ffmpeg in $root_cache (once)"
  rm -rf "$root_cache" "$root_cache.new"
  cp -a "$base" "$root_cache.new"
  clean_root_run "$root_cache.new" - sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ffmpeg' \
    >"$cache/ffmpeg.log" 2>&1 || { echo "FAIL: ffmpeg in the clean root (see $cache/ffmpeg.log)" >&2; exit 1; }
  touch "$root_cache.new/.complete"
  mv "$root_cache.new" "$root_cache"
fi

run=$(mktemp -d "$cache/run.XXXXXX")
root="$run/root"
mkdir -p "$root" "$run/upper" "$run/work"
cleanup() {
  mountpoint -q "$root/proc" && umount "$root/proc"
  mountpoint -q "$root" && umount "$root"
  rm -rf "$run"
}
trap cleanup EXIT
if ! mount -t overlay overlay -o "lowerdir=$root_cache,upperdir=$run/upper,workdir=$run/work" "$root" 2>/dev/null; then
  cp -a "$root_cache/." "$root/"
fi
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/qv-gray.deb"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }

# apt brings in what Depends names, and only that.
in_root sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/qv-gray.deb' \
  >"$run/apt.log" 2>&1 || { cat "$run/apt.log" >&2; echo "FAIL: apt-get install" >&2; exit 1; }

[ "$(in_root sh -c 'command -v qv-gray')" = /usr/bin/qv-gray ] || fail "qv-gray is not on PATH"
in_root qv-gray describe > "$run/describe.txt" 2>&1 || fail "qv-gray describe: $(cat "$run/describe.txt")"
grep -q "information: .* version .* by Quelmo" "$run/describe.txt" || fail "describe output"
in_root sh -c 'cd /tmp && qv-gray' > "$run/job.txt" 2>&1 || fail "default job: $(cat "$run/job.txt")"
[ -s "$root/tmp/out/chart-mask.png" ] || fail "default job wrote no out/chart-mask.png"
# ffmpeg into qv-gray and back: three frames through the pipe.
frames=$(in_root sh -c 'ffmpeg -v error -f lavfi -i testsrc2=s=64x48:r=25 -frames:v 3 -pix_fmt yuv444p -f yuv4mpegpipe - |
  qv-gray apply - - --mask | ffmpeg -v error -i - -f framemd5 - | grep -vc "^#"')
[ "$frames" = 3 ] || fail "ffmpeg | qv-gray apply | ffmpeg gave $frames frames"

if [ "$frei0r" = yes ]; then
  frames=$(in_root sh -c 'unset FREI0R_PATH; ffmpeg -v error -f lavfi -i testsrc2=s=64x48:r=25 -frames:v 3 \
    -vf frei0r=qv_gray -f framemd5 - | grep -vc "^#"')
  [ "$frames" = 3 ] || fail "ffmpeg -vf frei0r=qv_gray gave $frames frames"
else
  echo "skipped: ffmpeg -vf frei0r=qv_gray (the package has no frei0r plug-in)"
fi

in_root dpkg --purge qv-gray >/dev/null 2>&1 || fail "dpkg --purge"
for path in /usr/bin/qv-gray "/usr/lib/$multiarch/qv-gray" /usr/lib/frei0r-1/qv_gray.so \
            "/usr/lib/$multiarch/gegl-0.4/qv-gray.so" /usr/share/doc/qv-gray \
            "/usr/lib/$multiarch/obs-plugins/qv-gray.so" /usr/share/obs/obs-plugins/qv-gray \
            "${vapoursynth_plugin#.}" "${avisynth_plugin#.}" \
            "${editor_files[@]#.}" /usr/share/shotcut/qml/filters/qv_gray; do
  [ ! -e "$root$path" ] || fail "$path is left after purging"
done
finish
