#!/usr/bin/env bash
# The VapourSynth plug-in (core.qv.Gray) in VapourSynth R65, built from the
# vendored source once into build/hosts (tests/hosts/build.sh): scripts load
# the plug-in with core.std.LoadPlugin and vspipe renders them (-c y4m for
# Y'CbCr, raw planes for R'G'B'). Every result is compared with `qv-gray
# apply` on the same frames: a table of settings over YUV444P8 to YUV444P16
# (limited range, and full where the frame's _ColorRange says so) and RGB24 /
# RGB48 against qv-gray's PNG output; many frames requested at once on several
# threads give the same bytes; formats and values the function refuses, with
# VapourSynth's kind of message; and the plug-in found by VapourSynth's
# autoloading in an installed tree.
# Usage: run.sh BUILD_DIR (a native build with the VapourSynth plug-in and qv-gray)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripting/stage.sh" "$1" vapoursynth vapoursynth/qv_gray_vs.so

site_packages=$(echo "$prefix"/lib/python3*/site-packages)
export PYTHONPATH="$site_packages:$here"
export XDG_CONFIG_HOME=$work/config HOME=$work/home  # no plug-ins of the user's
mkdir -p "$XDG_CONFIG_HOME/vapoursynth" "$HOME"
printf 'AutoloadUserPluginDir=false\nAutoloadSystemPluginDir=false\n' > "$XDG_CONFIG_HOME/vapoursynth/vapoursynth.conf"
vspipe=$prefix/bin/vspipe

# vs NAME FIXTURE LINE [VSPIPE-OPTIONS...]: NAME.vpy loads FIXTURE.in.y4m as c and
# outputs LINE's clip; vspipe writes NAME.out (y4m for Y'CbCr), messages in NAME.log.
vs() {
  local name=$1 fixture=$2 line=$3; shift 3
  cat > "$name.vpy" <<VPY
import vapoursynth as vs
import qv_source
core = vs.core
core.std.LoadPlugin("$plugin")
c = qv_source.load(core, "$fixture.in.y4m")
$line.set_output()
VPY
  local container=(-c y4m)
  case $fixture in rgb*) container=() ;; esac
  "$vspipe" "${container[@]}" "$@" "$name.vpy" "$name.out" > "$name.log" 2>&1 || echo "vspipe exited with $?" >> "$name.log"
}

# ---- fixtures: name | bits width height frames kind
fixtures=("yuv8|8 45 31 3" "yuv9|9 20 17 2" "yuv10|10 33 40 2" "yuv12|12 45 31 2" "yuv14|14 29 29 2" "yuv16|16 45 31 3"
          "yuv8full|8 45 31 2 full" "yuv10full|10 33 40 2 full" "yuv16full|16 37 23 2 full"
          "rgb8|8 45 31 3 rgb" "rgb16|16 37 23 2 rgb" "long16|16 64 48 24"
          "yuvbig16|16 257 181 1" "rgbbig8|8 241 150 1 rgb")  # big: filtered in several bands
declare -A size
for entry in "${fixtures[@]}"; do
  IFS='|' read -r name layout <<<"$entry"
  # shellcheck disable=SC2086
  frames make "$name.in.y4m" $layout
  read -r bits w h _ <<<"$layout"
  size[$name]="$w $h $bits"
  case $name in rgb*) frames topng "$name.in.y4m" "$name.in" ;; esac
done

# ---- the table: name | Gray's arguments | qv-gray apply options | fixtures
cases=(
  "mask|non_gray_white=1, gray_black=1|--mask|yuv8 yuv12 rgb8 rgb16"
  "gray709|curve=70, strength=40, tolerance=20, make_gray=1, matrix=\"bt709\"|--curve 70 --strength 40 --tolerance 20 --make-gray --matrix bt709|yuv10 rgb8 rgb16"
  "white-check|curve=30, strength=80, tolerance=-10, non_gray_white=1, check_mode=1|--curve 30 --strength 80 --tolerance -10 --non-gray-white --check-mode|yuv8full yuv14 yuv9 yuvbig16 rgb16 rgb8 rgbbig8"
  "black-widest|curve=100, strength=100, tolerance=500, gray_black=1|--curve 100 --strength 100 --tolerance 500 --gray-black|yuv16 yuv16full rgb8"
  "check-nothing-gray|curve=0, strength=0, tolerance=-500, check_mode=1|--curve 0 --strength 0 --tolerance -500 --check-mode|yuv16 yuv8 rgb16"
  "everything|curve=55, strength=65, tolerance=150, non_gray_white=1, make_gray=1, gray_black=1, check_mode=1, matrix=\"BT709\"|--curve 55 --strength 65 --tolerance 150 --non-gray-white --make-gray --gray-black --check-mode --matrix bt709|yuv8 yuv10full yuv12 rgb8 rgb16"
  "make-gray|make_gray=1|--make-gray|yuv14 yuv8full rgb8 rgb16"
  "boxes-off|curve=90, strength=10, tolerance=-300||yuv8 rgb8"
)
: > checks.txt
for entry in "${cases[@]}"; do
  IFS='|' read -r name arguments options fixtures_of_case <<<"$entry"
  for fixture in $fixtures_of_case; do
    spawn vs "$name-$fixture" "$fixture" "c.qv.Gray($arguments)"
    case $fixture in
      rgb*)
        for png in "$fixture".in-*.png; do
          # shellcheck disable=SC2086
          "$qv_gray" apply "$png" "$name-$fixture.qv-${png##*-}" $options
        done
        echo "same-png|$name-$fixture.qv|$name-$fixture.out|gbr ${size[$fixture]}" >> checks.txt ;;
      *)
        # shellcheck disable=SC2086
        "$qv_gray" apply "$fixture.in.y4m" "$name-$fixture.qv.y4m" $options
        echo "same|$name-$fixture.qv.y4m|$name-$fixture.out" >> checks.txt ;;
    esac
  done
done
# Many frames requested at once, on several threads.
spawn vs mt-long16 long16 \
  "core.num_threads = 4
c.qv.Gray(curve=55, strength=65, tolerance=150, non_gray_white=1, make_gray=1, check_mode=1)" --requests 12
"$qv_gray" apply long16.in.y4m mt-long16.qv.y4m --curve 55 --strength 65 --tolerance 150 --non-gray-white \
  --make-gray --check-mode
{
  echo "same|mt-long16.qv.y4m|mt-long16.out"
  echo "same|yuv8.in.y4m|boxes-off-yuv8.out"  # every box off: the frames as they were
  echo "same-png|rgb8.in|boxes-off-rgb8.out|gbr ${size[rgb8]}"
  echo "differ|yuv8.in.y4m|mask-yuv8.out"
} >> checks.txt

# ---- refused: name | the clip's line | message
refusals=(
  "yuv420|c.resize.Point(format=vs.YUV420P8).qv.Gray(make_gray=1)|Gray: only YUV444P8 to YUV444P16, RGB24 and RGB48 clips are supported, not YUV420P8"
  "gray|core.std.ShufflePlanes(c, 0, vs.GRAY).qv.Gray(make_gray=1)|Gray: only YUV444P8 to YUV444P16, RGB24 and RGB48 clips are supported, not Gray8"
  "float|c.resize.Point(format=vs.YUV444PS).qv.Gray(make_gray=1)|not YUV444PS"
  "rgb30|core.std.BlankClip(format=vs.RGB30).qv.Gray(make_gray=1)|not RGB30"
  "curve|c.qv.Gray(curve=101)|Gray: curve must be in 0 .. 100, not 101"
  "tolerance|c.qv.Gray(tolerance=-501)|Gray: tolerance must be in -500 .. 500, not -501"
  "box|c.qv.Gray(make_gray=2)|Gray: make_gray must be 0 or 1, not 2"
  "matrix|c.qv.Gray(matrix=\"bt2020\")|Gray: matrix must be \"bt601\" or \"bt709\", not \"bt2020\""
)
for entry in "${refusals[@]}"; do
  IFS='|' read -r name line message <<<"$entry"
  spawn vs "refused-$name" yuv8 "$line"
done
wait

frames check checks.txt > differences.txt || fail "frames differ from qv-gray apply: $(cat differences.txt)"
for log in *.log; do
  case $log in refused-*) ;; *) grep -q "vspipe exited" "$log" && fail "${log%.log}: $(cat "$log")" ;; esac
done
for entry in "${refusals[@]}"; do
  IFS='|' read -r name line message <<<"$entry"
  if ! grep -q "vspipe exited" "refused-$name.log"; then
    fail "$line was taken"
  elif ! grep -qF -- "$message" "refused-$name.log"; then
    fail "$line: the message is not \"$message\": $(cat "refused-$name.log")"
  fi
done

# ---- installed: into <libdir>/vapoursynth, which VapourSynth loads by itself when its configuration names it
cmake --install "$build" --prefix "$work/prefix" --component vapoursynth >/dev/null
installed=$(find "$work/prefix" -name qv_gray_vs.so)
if [ "$installed" != "$work/prefix/lib/vapoursynth/qv_gray_vs.so" ] &&
   [[ "$installed" != "$work/prefix/lib/"*"-linux-gnu/vapoursynth/qv_gray_vs.so" ]]; then
  fail "cmake --install put qv_gray_vs.so at ${installed:-no place}, not into <libdir>/vapoursynth"
else
  printf 'SystemPluginDir=%s\n' "$(dirname "$installed")" > "$XDG_CONFIG_HOME/vapoursynth/vapoursynth.conf"
  printf '%s\n' 'import vapoursynth as vs' 'import qv_source' \
    'qv_source.load(vs.core, "yuv8.in.y4m").qv.Gray(non_gray_white=1, gray_black=1).set_output()' > autoload.vpy
  "$vspipe" -c y4m autoload.vpy autoload.out > autoload.log 2>&1 ||
    fail "VapourSynth does not load the installed plug-in by itself: $(cat autoload.log)"
  if [ -e autoload.out ]; then
    frames same mask-yuv8.qv.y4m autoload.out >/dev/null || fail "the autoloaded plug-in gives other bytes"
  fi
fi

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: core.qv.Gray in VapourSynth: $(wc -l < checks.txt) clips as qv-gray makes them, ${#refusals[@]} refusals," \
     "autoloaded when installed ($((SECONDS - start)) s, of which $host_time s for the host)"
