#!/usr/bin/env bash
# The AviSynth+ plug-in (QvGray) in AviSynth+ 3.7.5, built from the vendored
# source once into build/hosts (tests/hosts/build.sh), driven by a small host
# of our own on the C API (avs_host.cpp: Eval of a script, frames written as
# YUV4MPEG2). Every result is compared with `qv-gray apply` on the same
# frames: a table of settings over Y'CbCr 4:4:4 at 8, 10, 12, 14 and 16 bits
# (limited range, and full where the frame's _ColorRange says so) and R'G'B'
# at 8 and 16 bits as RGB24, RGB32, RGB48, RGB64 and planar RGB (alpha planes
# too, left alone); frames
# fetched on several threads (Prefetch) give the same bytes; formats and
# values the function refuses, with AviSynth's kind of message; and the
# plug-in found by AviSynth+'s autoloading in an installed tree.
# Usage: run.sh BUILD_DIR (a native build with the AviSynth+ plug-in and qv-gray)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripting/stage.sh" "$1" avisynth avisynth/qv_gray_avs.so

g++ -std=c++17 -O1 -Wall -o avs_host "$here/avs_host.cpp" -I"$prefix/include/avisynth" -L"$prefix/lib" \
  -lavisynth -Wl,-rpath,"$prefix/lib"
export HOME=$work/home  # no plug-ins of the user's
unset LD_LIBRARY_PATH
mkdir -p "$HOME"

# avs NAME SCRIPT-LINES: writes NAME.avs and runs it into NAME.y4m, messages in NAME.log.
avs() {
  local name=$1; shift
  printf '%s\n' "$@" > "$name.avs"
  ./avs_host "$name.avs" "$name.y4m" > "$name.log" 2>&1 || echo "avs_host exited with $?" >> "$name.log"
}

# ---- fixtures: name | bits width height frames kind
fixtures=("yuv8|8 45 31 3" "yuv10|10 33 40 2" "yuv12|12 45 31 2" "yuv14|14 29 29 2" "yuv16|16 45 31 3"
          "yuv8full|8 45 31 2 full" "yuv10full|10 33 40 2 full" "yuv16full|16 37 23 2 full"
          "rgb8|8 45 31 3 rgb" "rgb16|16 37 23 2 rgb" "long16|16 64 48 16"
          "yuvbig16|16 257 181 1" "rgbbig8|8 241 150 1 rgb")  # big: filtered in several bands
for entry in "${fixtures[@]}"; do
  IFS='|' read -r name layout <<<"$entry"
  # shellcheck disable=SC2086
  frames make "$name.in.y4m" $layout
  case $name in rgb*) frames topng "$name.in.y4m" "$name.in" ;; esac
done

# The script lines that bring fixture IN into AviSynth as PACKING, and back.
source_lines() {  # IN PACKING
  echo "LoadPlugin(\"$plugin\")"
  echo "c = QvRawSource(\"$1.in.y4m\")"
  case $1 in *full) echo 'c = c.propSet("_ColorRange", 0)' ;; esac
  case $2 in
    RGB24 | RGB32 | RGB48 | RGB64) echo "c = c.ConvertTo$2()" ;;
    alpha) echo "c = c.AddAlphaPlane(100)" ;;  # YUVA444, planar RGBA
  esac
}
back_line() {
  case $1 in
    RGB24 | RGB32 | RGB48 | RGB64) echo "ConvertToPlanarRGB()" ;;
    alpha) echo "RemoveAlphaPlane()" ;;
    *) echo "last" ;;
  esac
}

# ---- the table: name | QvGray's arguments | qv-gray apply options | fixtures (rgb ones :packing)
cases=(
  "mask|non_gray_white=true, gray_black=true|--mask|yuv8 yuv12 rgb8:RGB24 rgb16:RGB64"
  "gray709|curve=70, strength=40, tolerance=20, make_gray=true, matrix=\"BT709\"|--curve 70 --strength 40 --tolerance 20 --make-gray --matrix bt709|yuv10 yuv16:alpha rgb8:RGB32 rgb16:planar rgb8:alpha"
  "white-check|curve=30, strength=80, tolerance=-10, non_gray_white=true, check_mode=true|--curve 30 --strength 80 --tolerance -10 --non-gray-white --check-mode|yuv8full yuv14 yuvbig16 rgb16:RGB48 rgb8:planar rgbbig8:RGB24"
  "black-widest|curve=100, strength=100, tolerance=500, gray_black=true|--curve 100 --strength 100 --tolerance 500 --gray-black|yuv16 yuv16full rgb8:RGB24"
  "check-nothing-gray|curve=0, strength=0, tolerance=-500, check_mode=true|--curve 0 --strength 0 --tolerance -500 --check-mode|yuv16 yuv8 rgb16:RGB64"
  "everything|curve=55, strength=65, tolerance=150, non_gray_white=true, make_gray=true, gray_black=true, check_mode=true, matrix=\"bt709\"|--curve 55 --strength 65 --tolerance 150 --non-gray-white --make-gray --gray-black --check-mode --matrix bt709|yuv8 yuv10full yuv12 rgb8:planar rgb16:RGB48"
  "make-gray|make_gray=true|--make-gray|yuv14 yuv8full yuv8full:alpha rgb8:RGB32 rgb16:planar rgb16:alpha"
  "boxes-off|curve=90, strength=10, tolerance=-300||yuv8 rgb8:RGB24"
)
: > checks.txt
for entry in "${cases[@]}"; do
  IFS='|' read -r name arguments options inputs <<<"$entry"
  for input in $inputs; do
    fixture=${input%%:*} packing=${input#*:}
    [ "$packing" = "$input" ] && packing=""
    out="$name-$fixture${packing:+-$packing}"
    # shellcheck disable=SC2046
    spawn avs "$out" "$(source_lines "$fixture" "$packing")" "c.QvGray($arguments)" "$(back_line "$packing")"
    case $fixture in
      rgb*)
        for png in "$fixture".in-*.png; do
          want="$name-$fixture.qv-${png##*-}"
          # shellcheck disable=SC2086
          [ -e "$want" ] || "$qv_gray" apply "$png" "$want" $options
        done
        echo "same-png|$name-$fixture.qv|$out.y4m|stream" >> checks.txt ;;
      *)
        # shellcheck disable=SC2086
        [ -e "$name-$fixture.qv.y4m" ] || "$qv_gray" apply "$fixture.in.y4m" "$name-$fixture.qv.y4m" $options
        echo "same|$name-$fixture.qv.y4m|$out.y4m" >> checks.txt ;;
    esac
  done
done
# Frames fetched on several threads at once.
spawn avs mt-long16 "$(source_lines long16 "")" \
  "c.QvGray(curve=55, strength=65, tolerance=150, non_gray_white=true, make_gray=true, check_mode=true)" "Prefetch(4)"
"$qv_gray" apply long16.in.y4m mt-long16.qv.y4m --curve 55 --strength 65 --tolerance 150 --non-gray-white \
  --make-gray --check-mode
echo "same|mt-long16.qv.y4m|mt-long16.y4m" >> checks.txt

# ---- refused: name | script lines after the source | message
refusals=(
  "yuv420|c.Crop(0, 0, 44, 30).ConvertToYUV420().QvGray(make_gray=true)|QvGray: only YUV444 at 8 to 16 bits and RGB at 8 or 16 bits"
  "float|c.ConvertBits(32).QvGray(make_gray=true)|QvGray: only YUV444"
  "rgb10|c.ConvertBits(10).QvGray(make_gray=true)|QvGray: only YUV444"
  "curve|c.QvGray(curve=101)|QvGray: curve must be in 0 .. 100, not 101"
  "tolerance|c.QvGray(tolerance=-501)|QvGray: tolerance must be in -500 .. 500, not -501"
  "matrix|c.QvGray(matrix=\"bt2020\")|QvGray: matrix must be \"bt601\" or \"bt709\", not \"bt2020\""
  "bool|c.QvGray(make_gray=1)|"
)
for entry in "${refusals[@]}"; do
  IFS='|' read -r name line message <<<"$entry"
  fixture=yuv8
  [ "$name" = rgb10 ] && fixture=rgb8
  spawn avs "refused-$name" "$(source_lines $fixture "")" "$line"
done
wait

{
  echo "same|yuv8.in.y4m|boxes-off-yuv8.y4m"  # every box off: the frames as they were
  echo "same-png|rgb8.in|boxes-off-rgb8-RGB24.y4m|stream"
  echo "differ|yuv8.in.y4m|mask-yuv8.y4m"
} >> checks.txt
frames check checks.txt > differences.txt || fail "frames differ from qv-gray apply: $(cat differences.txt)"
for log in *.log; do
  case $log in refused-*) ;; *) grep -q "avs_host exited" "$log" && fail "${log%.log}: $(cat "$log")" ;; esac
done
for entry in "${refusals[@]}"; do
  IFS='|' read -r name line message <<<"$entry"
  if [ -e "refused-$name.y4m" ] && ! grep -q "avs_host exited" "refused-$name.log"; then
    fail "$line was taken"
  elif ! grep -qF -- "$message" "refused-$name.log"; then
    fail "$line: the message is not \"$message\": $(cat "refused-$name.log")"
  fi
done

# ---- installed: AviSynth+ loads the plug-in by itself from <libdir>/avisynth of a folder on LD_LIBRARY_PATH
cmake --install "$build" --prefix "$work/prefix" --component avisynth >/dev/null
installed=$(find "$work/prefix" -name qv_gray_avs.so)
if [ "$installed" != "$work/prefix/lib/avisynth/qv_gray_avs.so" ] &&
   [[ "$installed" != "$work/prefix/lib/"*"-linux-gnu/avisynth/qv_gray_avs.so" ]]; then
  fail "cmake --install put qv_gray_avs.so at ${installed:-no place}, not into <libdir>/avisynth"
else
  printf '%s\n' 'QvRawSource("yuv8.in.y4m").QvGray(non_gray_white=true, gray_black=true)' > autoload.avs
  LD_LIBRARY_PATH=$(dirname "$(dirname "$installed")") ./avs_host autoload.avs autoload.y4m > autoload.log 2>&1 ||
    fail "AviSynth+ does not load the installed plug-in by itself: $(cat autoload.log)"
  if [ -e autoload.y4m ]; then
    frames same mask-yuv8.qv.y4m autoload.y4m >/dev/null || fail "the autoloaded plug-in gives other bytes"
  fi
fi

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: QvGray in AviSynth+: $(wc -l < checks.txt) clips as qv-gray makes them, ${#refusals[@]} refusals, autoloaded" \
     "when installed ($((SECONDS - start)) s, of which $host_time s for the host)"
