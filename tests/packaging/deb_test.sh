#!/usr/bin/env bash
# The Debian packages as a user gets them, one per host: each one's control
# data and file list, its Depends against what its ELF files really need
# (readelf's NEEDED, looked up with dpkg -S), immediate binding on every ELF
# file, lintian (no errors, no hardening-no-bindnow), the page's launcher
# (desktop-file-validate); then each installed alone with apt into its own
# clean Debian root (debootstrap, minbase, with ffmpeg), where apt must bring
# in nothing the package does not use, and its face must work: qv-gray from
# PATH, ffmpeg finding the frei0r plug-in with no FREI0R_PATH, gegl listing
# the operation, libobs's library and VapourSynth's loader taking the
# plug-ins, the page opening through its launcher; purging removes each.
# The clean root (tests/packaging/clean_root.sh) and a copy of it with ffmpeg
# are made once and kept under QV_CLEAN_ROOT_CACHE (default build/clean-root);
# each package gets a throw-away overlay of the copy.
# Needs root (chroot, mounts) for the clean roots; reported as skipped without.
# With QV_DEB_EXPECT_ALL=1, a missing package of the eight fails (scripts/test
# sets it: scripts/package builds every face).
# Usage: deb_test.sh PACKAGE.deb...
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/clean_root.sh"
suite=$clean_root_suite cache=$clean_root_cache
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
finish() { ((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }; echo "ok: $*"; exit 0; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)

# What each package holds (some of its files), the packages its Depends may
# name (those of the libraries its files link; the page's: xdg-utils, for its
# launcher) and must name, and what it suggests.
declare -A files=(
  [qv-gray]="/usr/bin/qv-gray /usr/lib/$multiarch/qv-gray/libqv_gray.so /usr/lib/$multiarch/qv-gray/qv_gray_emulator.so
             /usr/share/man/man1/qv-gray.1.gz"
  [qv-gray-frei0r]="/usr/lib/frei0r-1/qv_gray.so /usr/share/kdenlive/effects/frei0r_qv_gray.xml /usr/share/kdenlive/effects/frei0r_qv_gray_presets.xml
                    /usr/share/shotcut/qml/filters/qv_gray/meta.qml /usr/share/shotcut/qml/filters/qv_gray/ui.qml"
  [qv-gray-obs]="/usr/lib/$multiarch/obs-plugins/qv-gray.so /usr/share/obs/obs-plugins/qv-gray/qv_gray.effect
                 /usr/share/obs/obs-plugins/qv-gray/locale/en-US.ini /usr/share/obs/obs-plugins/qv-gray/locale/ja-JP.ini"
  [qv-gray-gegl]="/usr/lib/$multiarch/gegl-0.4/qv-gray.so"
  [qv-gray-gimp]="/usr/lib/gimp/2.0/plug-ins/qv-gray-extraction/qv-gray-extraction"
  [qv-gray-web]="/usr/share/qv-gray/web/index.html /usr/share/qv-gray/web/qv_wasm.js /usr/share/applications/qv-gray-web.desktop"
  [qv-gray-vapoursynth]="/usr/lib/$multiarch/vapoursynth/qv_gray_vs.so"
  [qv-gray-avisynth]="/usr/lib/$multiarch/avisynth/qv_gray_avs.so"
)
declare -A must_depend=([qv-gray]="libc6 libpng16-16 libjpeg62-turbo libunicorn2" [qv-gray-web]="xdg-utils"
                        [qv-gray-gimp]="qv-gray-gegl gimp")
declare -A may_depend=([qv-gray-obs]="libstdc++6 libgcc-s1" [qv-gray-web]="xdg-utils"
                       [qv-gray]="libc6 libgcc-s1 libstdc++6 libpng16-16 libjpeg62-turbo libunicorn2 zlib1g")
declare -A suggests=([qv-gray-frei0r]=ffmpeg [qv-gray-obs]=obs-studio [qv-gray-gegl]=gegl [qv-gray-web]=www-browser)
all_packages=(qv-gray qv-gray-frei0r qv-gray-obs qv-gray-gegl qv-gray-gimp qv-gray-web qv-gray-vapoursynth qv-gray-avisynth)
plugin_dirs="/usr/lib/$multiarch/qv-gray/ /usr/lib/frei0r-1/ /usr/lib/$multiarch/gegl-0.4/ /usr/lib/$multiarch/obs-plugins/
             /usr/lib/$multiarch/vapoursynth/ /usr/lib/$multiarch/avisynth/"

work=$(mktemp -d)
run=
cleanup() { rm -rf "$work" ${run:+"$run"}; }
trap cleanup EXIT

# ---- each package's control data and contents
declare -A deb_of=() owner=()
for deb in "$@"; do
  deb=$(realpath "$deb")
  field() { dpkg-deb --field "$deb" "$1"; }
  package=$(field Package)
  [ -n "${files[$package]+set}" ] || { fail "$deb: unknown package $package"; continue; }
  deb_of[$package]=$deb
  if [ "$package" = qv-gray-web ]; then
    [ "$(field Architecture)" = all ] || fail "$package: Architecture is $(field Architecture), not all"
  else
    [ "$(field Architecture)" = "$arch" ] || fail "$package: Architecture is $(field Architecture)"
  fi
  [[ "$(field Maintainer)" =~ ^[^\<]+\<[^@]+@[^\>]+\>$ ]] || fail "$package: no maintainer address: $(field Maintainer)"
  [ -z "$(field Homepage)" ] || [[ "$(field Homepage)" != *example.org* ]] || fail "$package: Homepage is $(field Homepage)"
  # Nothing to do on install or removal: the plug-ins are opened by path.
  scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -xE '(pre|post)(inst|rm)|config|triggers')
  [ -z "$scripts" ] || fail "$package has maintainer scripts: $(echo $scripts)"
  [[ "$(field Suggests)" == *"${suggests[$package]:-}"* ]] || fail "$package: Suggests lacks ${suggests[$package]}: $(field Suggests)"

  contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\.||' | grep -v '/$')
  for path in ${files[$package]} /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz \
              /usr/share/doc/$package/README.Debian; do
    grep -qx -- "$path" <<<"$contents" || fail "$package has no $path"
  done
  for path in $contents; do
    [ -z "${owner[$path]:-}" ] || fail "$path is in both ${owner[$path]} and $package"
    owner[$path]=$package
    if [[ "$path" == *.so* ]]; then
      in_plugin_dir=no
      for dir in $plugin_dirs; do [[ "$path" == "$dir"* ]] && in_plugin_dir=yes; done
      [ "$in_plugin_dir" = yes ] || fail "$package: shared object outside the plug-in folders: $path"
    fi
  done

  tree=$work/$package
  dpkg-deb -x "$deb" "$tree" || { fail "dpkg-deb -x $deb"; continue; }
  # The README tells a user of this package of every other one, and of the page.
  readme=$tree/usr/share/doc/$package/README.Debian
  for other in "${all_packages[@]}"; do
    grep -qw -- "$other" "$readme" || fail "$package's README.Debian does not name $other"
  done
  grep -q "qv-gray web --open" "$readme" || fail "$package's README.Debian does not say how to open the page"
  changelog=$(zcat "$tree/usr/share/doc/$package/changelog.gz")
  grep -q "^qv-gray (" <<<"$changelog" || fail "$package: changelog heading"
  for face in qv_gray.dll qv-gray frei0r Kdenlive Shotcut OBS GEGL page VapourSynth AviSynth+; do
    grep -qF -- "$face" <<<"$changelog" || fail "$package's changelog does not name $face"
  done
  copyright=$tree/usr/share/doc/$package/copyright
  grep -q example.org "$copyright" && fail "$package's copyright names example.org"
  grep -q '^Files: web/qv_wasm.js' "$copyright" || fail "$package's copyright has no stanza for the page's script"
  for license in NCSA 'Apache-2.0 with LLVM exception' Expat; do
    grep -qx "License: $license" "$copyright" || fail "$package's copyright lacks the $license licence"
  done

  # Depends against the libraries the ELF files need, found as dpkg-shlibdeps does.
  needed=()
  while IFS= read -r -d '' f; do
    [[ "$(file -b "$f")" == ELF* ]] || continue
    LC_ALL=C readelf -d "$f" | grep 'FLAGS.*\bNOW\b' >/dev/null || fail "$package: ${f#$tree} is not linked with -z now"
    for lib in $(LC_ALL=C readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      owner_pkg=$(dpkg -S "*/$lib" 2>/dev/null | awk -v lib="$lib" -v ma="$multiarch" -v arch="$arch" '{
          path = $NF; sub(/:$/, "", $1); split($1, name, ":")
          if ((name[2] == "" || name[2] == arch) && (path == "/lib/" ma "/" lib || path == "/usr/lib/" ma "/" lib ||
              path == "/lib/" lib || path == "/usr/lib/" lib)) { print name[1]; exit }
        }')
      [ -n "$owner_pkg" ] || { fail "$package: no installed package has $lib, which ${f#$tree} needs"; continue; }
      needed+=("$owner_pkg")
    done
  done < <(find "$tree" -type f -print0)
  depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sed '/^$/d' | sort -u | xargs)
  expected=$(printf '%s\n' "${needed[@]}" ${must_depend[$package]:-} | sed '/^$/d' | sort -u | xargs)
  [ "$depends" = "$expected" ] || fail "$package: Depends names '$depends', its files use '$expected'"
  allowed=" libc6 ${may_depend[$package]:-} "
  # GIMP's entry is a program of GIMP's, linking GIMP's and GTK's libraries.
  [ "$package" = qv-gray-gimp ] && allowed+="$expected "
  for d in $depends; do [[ "$allowed" == *" $d "* ]] || fail "$package depends on $d"; done
done
for package in "${all_packages[@]}"; do
  [ -n "${deb_of[$package]:-}" ] || [ "${QV_DEB_EXPECT_ALL:-0}" != 1 ] || fail "no $package package"
done
[ -n "${deb_of[qv-gray]:-}" ] || fail "no qv-gray package"

# The page's launcher, as the desktop's menus read it.
if [ -n "${deb_of[qv-gray-web]:-}" ]; then
  desktop=$work/qv-gray-web/usr/share/applications/qv-gray-web.desktop
  desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
  grep -qx 'Exec=xdg-open "/usr/share/qv-gray/web/index.html"' "$desktop" || fail "the launcher's Exec: $(grep ^Exec "$desktop")"
fi

# ---- lintian: no errors, and every ELF file binds at load (bindnow)
lintian_out=$(lintian "${deb_of[@]}" 2>&1)
echo "$lintian_out" | grep -v "running with root privileges"
grep -q '^E: ' <<<"$lintian_out" && fail "lintian reports errors"
grep -q 'hardening-no-bindnow' <<<"$lintian_out" && fail "lintian reports hardening-no-bindnow"

# ---- each package alone in a clean root
if [ "$(id -u)" != 0 ]; then
  echo "skipped: installing into a clean root needs root (chroot and mounts)"
  finish "${deb_of[*]}"
fi
((failures == 0)) || finish "${deb_of[*]}"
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

# A root per package: an overlay of the ffmpeg root whose changes stay in $dir/upper.
root_dir=
in_root() { clean_root_run "$root_dir" "$root_cache" "$@"; }
installed() { in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
# install_alone PACKAGE: installs its .deb with apt; fails unless apt brought in
# exactly the package and those named after it.
install_alone() {
  local package=$1; shift
  mkdir -p "$root_dir/upper/tmp"
  cp "${deb_of[$package]}" "$root_dir/upper/tmp/$package.deb"
  installed > "$root_dir/before"
  in_root sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/$package.deb" \
    >"$root_dir/apt.log" 2>&1 || { cat "$root_dir/apt.log" >&2; fail "apt-get install $package"; return 1; }
  local brought expected
  brought=$(installed | comm -13 "$root_dir/before" - | xargs)
  expected=$(printf '%s\n' "$package" "$@" | sort | xargs)
  [ "$brought" = "$expected" ] || fail "installing $package alone brought in '$brought', not '$expected'"
}
# purges PACKAGE: dpkg --purge leaves none of its files.
purges() {
  in_root dpkg --purge "$1" >/dev/null 2>&1 || fail "dpkg --purge $1"
  local path
  for path in $(dpkg-deb --contents "${deb_of[$1]}" | awk '{print $NF}' | sed 's|^\.||' | grep -v '/$'); do
    [ ! -e "$root_dir/upper$path" ] || fail "$path is left after purging $1"
  done
  [ ! -e "$root_dir/upper/usr/share/doc/$1" ] || fail "/usr/share/doc/$1 is left after purging"
}
# a perl one-liner (perl-base is in every Debian) that loads a plug-in as its
# host does and finds its entry point; with -z now every symbol resolves then.
loads() {  # loads MODULE SYMBOL [PRELOAD]
  in_root ${3:+env LD_PRELOAD=$3} perl -MDynaLoader -e '
    my $h = DynaLoader::dl_load_file($ARGV[0], 0) or die DynaLoader::dl_error();
    DynaLoader::dl_find_symbol($h, $ARGV[1]) or die "no $ARGV[1]\n"; print "loaded\n"' "$1" "$2"
}

for package in "${!deb_of[@]}"; do
  echo "== $package alone in a clean root"
  root_dir=$run/$package
  mkdir -p "$root_dir"
  case $package in
    qv-gray)
      install_alone qv-gray libunicorn2 || continue
      [ "$(in_root sh -c 'command -v qv-gray')" = /usr/bin/qv-gray ] || fail "qv-gray is not on PATH"
      in_root qv-gray describe > "$root_dir/describe.txt" 2>&1 || fail "qv-gray describe: $(cat "$root_dir/describe.txt")"
      grep -q "information: .* version .* by Quelmo" "$root_dir/describe.txt" || fail "describe output"
      in_root sh -c 'cd /tmp && qv-gray' > "$root_dir/job.txt" 2>&1 || fail "default job: $(cat "$root_dir/job.txt")"
      [ -s "$root_dir/upper/tmp/out/chart-mask.png" ] || fail "default job wrote no out/chart-mask.png"
      frames=$(in_root sh -c 'ffmpeg -v error -f lavfi -i testsrc2=s=64x48:r=25 -frames:v 3 -pix_fmt yuv444p -f yuv4mpegpipe - |
        qv-gray apply - - --mask | ffmpeg -v error -i - -f framemd5 - | grep -vc "^#"')
      [ "$frames" = 3 ] || fail "ffmpeg | qv-gray apply | ffmpeg gave $frames frames"
      # Without the page's package, qv-gray web says which package brings it.
      message=$(in_root qv-gray web 2>&1) && fail "qv-gray web succeeded without the page: $message"
      [[ "$message" == *qv-gray-web* ]] || fail "qv-gray web without the page said: $message"
      ;;
    qv-gray-frei0r)
      install_alone qv-gray-frei0r || continue
      frames=$(in_root sh -c 'unset FREI0R_PATH; ffmpeg -v error -f lavfi -i testsrc2=s=64x48:r=25 -frames:v 3 \
        -vf frei0r=qv_gray -f framemd5 - | grep -vc "^#"')
      [ "$frames" = 3 ] || fail "ffmpeg -vf frei0r=qv_gray gave $frames frames"
      ;;
    qv-gray-gegl)
      install_alone qv-gray-gegl || continue
      in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends gegl' >"$root_dir/gegl.log" 2>&1 ||
        { cat "$root_dir/gegl.log" >&2; fail "apt-get install gegl"; }
      in_root gegl --list-all 2>/dev/null | grep -x 'qv:gray-extraction' >/dev/null || fail "gegl does not list qv:gray-extraction"
      ;;
    qv-gray-obs)
      install_alone qv-gray-obs || continue
      # OBS's library (not all of OBS): the module takes its functions from it.
      in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libobs0' >"$root_dir/obs.log" 2>&1 ||
        { cat "$root_dir/obs.log" >&2; fail "apt-get install libobs0"; }
      libobs=$(in_root sh -c 'ls /usr/lib/*/libobs.so.0 | head -n1')
      out=$(loads "/usr/lib/$multiarch/obs-plugins/qv-gray.so" obs_module_load "$libobs" 2>&1)
      [ "$out" = loaded ] || fail "the OBS module does not load beside libobs: $out"
      ;;
    qv-gray-vapoursynth)
      install_alone qv-gray-vapoursynth || continue
      out=$(loads "/usr/lib/$multiarch/vapoursynth/qv_gray_vs.so" VapourSynthPluginInit2 2>&1)
      [ "$out" = loaded ] || fail "the VapourSynth plug-in does not load: $out"
      ;;
    qv-gray-gimp)
      # It brings GIMP itself: tests/gimp/run.sh runs the entry in GIMP.
      continue
      ;;
    qv-gray-avisynth)
      # (its functions come from libavisynth, which Debian does not have)
      install_alone qv-gray-avisynth || continue
      ;;
    qv-gray-web)
      install_alone qv-gray-web xdg-utils || continue
      # The launcher's command opens the page in the browser xdg-open picks
      # (here the one BROWSER names, which notes what it was given).
      printf '#!/bin/sh\necho "$@" > /tmp/opened\n' > "$root_dir/upper/tmp/browser"
      chmod +x "$root_dir/upper/tmp/browser"
      exec_line=$(sed -n 's/^Exec=//p' "$root_dir/upper/usr/share/applications/qv-gray-web.desktop")
      in_root env BROWSER=/tmp/browser sh -c "$exec_line" >"$root_dir/open.log" 2>&1 || fail "the launcher's $exec_line: $(cat "$root_dir/open.log")"
      grep -q '/usr/share/qv-gray/web/index.html' "$root_dir/upper/tmp/opened" 2>/dev/null || fail "the launcher opened no page"
      # With qv-gray beside it, qv-gray web finds it, and opens it with --open.
      if [ -n "${deb_of[qv-gray]:-}" ]; then
        rm -f "$root_dir/upper/tmp/opened"
        cp "${deb_of[qv-gray]}" "$root_dir/upper/tmp/qv-gray.deb"
        in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/qv-gray.deb' \
          >"$root_dir/tool.log" 2>&1 || { cat "$root_dir/tool.log" >&2; fail "apt-get install qv-gray beside the page"; }
        [ "$(in_root qv-gray web 2>&1)" = /usr/share/qv-gray/web/index.html ] || fail "qv-gray web printed: $(in_root qv-gray web 2>&1)"
        in_root env BROWSER=/tmp/browser qv-gray web --open >/dev/null 2>&1 || fail "qv-gray web --open"
        grep -q '/usr/share/qv-gray/web/index.html' "$root_dir/upper/tmp/opened" 2>/dev/null || fail "qv-gray web --open opened no page"
        in_root dpkg --purge qv-gray >/dev/null 2>&1 || fail "dpkg --purge qv-gray beside the page"
      fi
      ;;
  esac
  purges "$package"
done
finish "${deb_of[*]}"
