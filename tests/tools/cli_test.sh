#!/usr/bin/env bash
# qv-gray as a person runs it, on small pictures: the main commands, then a table of
# bad inputs, each of which must give one line naming the problem, a non-zero exit,
# no crash and no output file left behind.
# Usage: cli_test.sh QV_GRAY PLUGIN FFMPEG
set -uo pipefail
qv_gray=$1 plugin=$2 ffmpeg=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
qv() { "$qv_gray" --plugin "$plugin" "$@"; }

# Inputs: a small test pattern as a still and as a 3-frame stream, and broken variants.
"$ffmpeg" -v error -f lavfi -i testsrc2=s=32x24 -frames:v 1 small.png
"$ffmpeg" -v error -f lavfi -i testsrc2=s=32x24:r=25 -frames:v 3 -pix_fmt yuv444p -f yuv4mpegpipe small.y4m
"$ffmpeg" -v error -f lavfi -i testsrc2=s=32x24:r=25 -frames:v 3 -pix_fmt yuv420p -f yuv4mpegpipe small420.y4m
header=$(head -n 1 small.y4m)
frame_bytes=$((6 + 32 * 24 * 3))
head -c $(( ${#header} + 1 + 2 * frame_bytes + 100 )) small.y4m > truncated.y4m
{ echo "YUV4MPEG2 H24 C444"; tail -c +$(( ${#header} + 2 )) small.y4m; } > no-width.y4m
{ echo "$header"; echo "FRAMES"; } > bad-frame.y4m
echo "just some text" > text.png
head -c 200 small.png > cut.png
mkdir folder

# ---- the main commands
qv describe | grep -q "version 0.00 by Quelmo" || fail "describe"
for cmd in "" describe chart apply; do
  qv $cmd --help | grep -q "Example" || fail "$cmd --help has no examples"
done
qv apply --help | grep -q -- "range 0 .. 100" || fail "apply --help does not give the curve's range from the table"

qv apply small.y4m same.y4m && cmp -s small.y4m same.y4m || fail "y4m with every box off is not byte-identical"
qv apply - - --mask < small.y4m > mask.y4m && [ "$(stat -c %s mask.y4m)" = "$(stat -c %s small.y4m)" ] \
  || fail "y4m mask through stdin and stdout"
qv apply small.png same.png --matrix bt709 || fail "png with every box off"
[ "$("$ffmpeg" -v error -i small.png -f framemd5 - | tail -n 1 | awk '{print $NF}')" = \
  "$("$ffmpeg" -v error -i same.png -f framemd5 - | tail -n 1 | awk '{print $NF}')" ] \
  || fail "png with every box off changed pixels"
qv apply small.png mask.png --mask --curve 60 --strength 40 --tolerance -20 && [ -s mask.png ] || fail "png mask"
qv apply small.png chart.png --check-mode --gray-black --make-gray --non-gray-white || fail "every check box"
# The default job renders about a million pixels: run natively only, an emulated DLL gets the small pictures.
case "$plugin" in
  *.dll) ;;
  *) mkdir -p job && qv --out-dir job > /dev/null \
       && [ "$(ls job | sort | tr '\n' ' ')" = "chart-mask.png chart.png test-picture-gray.png test-picture-mask.png test-picture.png " ] \
       || fail "default job outputs: $(ls job)" ;;
esac
[ -z "$(qv apply small.y4m quiet.y4m 2>&1)" ] || fail "progress line printed when stderr is not a terminal"

# ---- bad input: name | expected part of the message | command (run in out/, inputs in ..)
cases=(
  "4:2:0 stream|C420jpeg is not supported: qv-gray needs 4:4:4 (convert with ffmpeg -pix_fmt yuv444p)|apply ../small420.y4m out.y4m"
  "4:2:0 on stdin|-pix_fmt yuv444p|apply - - < ../small420.y4m"
  "header without width|lacks the width (W) or height (H)|apply ../no-width.y4m out.y4m"
  "frame marker broken|frame 1 does not start with FRAME|apply ../bad-frame.y4m out.y4m"
  "missing file|cannot open ../missing.y4m: No such file or directory|apply ../missing.y4m out.y4m"
  "unreadable input|cannot read ../folder: Is a directory|apply ../folder out.y4m"
  "text named .png|../text.png is neither a YUV4MPEG2 stream nor a PNG file|apply ../text.png out.png"
  "cut PNG|../cut.png: broken PNG: the file ends early|apply ../cut.png out.png"
  "PNG on stdin to stdout|PNG output needs a file name, not -|apply - - < ../small.png"
  "empty stdin|empty input, no YUV4MPEG2 header|apply - - < /dev/null"
  "curve too high|--curve 101 is outside 0..100|apply ../small.png out.png --curve 101"
  "strength too low|--strength -1 is outside 0..100|apply ../small.png out.png --strength -1"
  "tolerance too low|--tolerance -501 is outside -500..500|apply ../small.y4m out.y4m --tolerance -501"
  "slider not a number|--strength|apply ../small.png out.png --strength much"
  "unknown matrix|--matrix|apply ../small.png out.png --matrix bt2020"
  "unknown option|--blur|apply ../small.png out.png --blur"
  "no output|OUT is required|apply ../small.png"
  "PNG to stdout|PNG output needs a file name|apply ../small.png -"
  "stream to .png|the output of a YUV4MPEG2 input is YUV4MPEG2|apply ../small.y4m out.png"
  "output folder missing|cannot create nowhere/out.png|apply ../small.png nowhere/out.png"
  "missing plug-in|/nowhere/qv_gray.so|--plugin /nowhere/qv_gray.so describe"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name expected command <<< "$row"
  rm -rf out && mkdir out
  (cd out && eval "\"$qv_gray\" --plugin \"$plugin\" $command" > stdout 2> stderr)
  rc=$?
  lines=$(wc -l < out/stderr)
  if [ "$rc" = 0 ] || [ "$rc" -ge 128 ]; then fail "$name: exit status $rc"; fi
  [ "$lines" = 1 ] || fail "$name: $lines lines on stderr: $(cat out/stderr)"
  grep -qF -- "$expected" out/stderr || fail "$name: message '$(cat out/stderr)' lacks '$expected'"
  leftovers=$(ls out | grep -v -x -e stdout -e stderr)
  [ -z "$leftovers" ] || fail "$name: left $leftovers behind"
done

# ---- a stream that breaks off: the complete frames are delivered, then the error
rm -rf out && mkdir out
"$qv_gray" --plugin "$plugin" apply truncated.y4m out/cut.y4m --mask 2> out/stderr
rc=$?
[ "$rc" = 1 ] || fail "truncated stream: exit status $rc"
grep -qF "frame 3 is truncated" out/stderr || fail "truncated stream: $(cat out/stderr)"
[ "$(stat -c %s out/cut.y4m)" = $(( ${#header} + 1 + 2 * frame_bytes )) ] || fail "truncated stream: not 2 frames kept"
[ "$(ls out | sort | tr '\n' ' ')" = "cut.y4m stderr " ] || fail "truncated stream left $(ls out)"
"$qv_gray" --plugin "$plugin" apply - - --mask < truncated.y4m > out/piped.y4m 2> /dev/null
cmp -s out/cut.y4m out/piped.y4m || fail "truncated stream through a pipe delivers other frames"

if [ "$failures" = 0 ]; then echo "qv-gray command line: every check passed"; else exit 1; fi
