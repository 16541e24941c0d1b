#!/usr/bin/env bash
# The arm64 build gives the x86 build's bytes: pictures and streams through
# qv-gray, and raw RGBA frames through the frei0r plug-in, for a table of
# slider and box settings, compared byte for byte. The arm64 programs run
# under qemu-aarch64 with their default kernels (NEON), the x86 ones with
# theirs (AVX2 where the CPU has it).
# Usage: same_bytes.sh X86_BUILD ARM64_BUILD FFMPEG [QEMU]
set -euo pipefail
x86=$(realpath "$1") arm=$(realpath "$2") ffmpeg=$3 qemu=${4:-qemu-aarch64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
ff() { "$ffmpeg" -nostdin -v error -y "$@"; }
# same NAME A B: files A and B hold the same bytes
same() { cmp -s "$2" "$3" || fail "$1: x86 and arm64 differ ($(cmp "$2" "$3" 2>&1 | head -1))"; echo "ok: $1"; }

x86_gray=("$x86/bin/qv-gray" --plugin "$x86/lib/qv-gray/libqv_gray.so")
arm_gray=("$qemu" "$arm/bin/qv-gray" --plugin "$arm/lib/qv-gray/libqv_gray.so")

# Inputs: pictures with every kind of colour, 8 and 16 bits per sample, sizes
# that leave tails for every vector width (testsrc2 makes even sizes); streams of 8 and 10 bits, limited and full range.
ff -f lavfi -i "testsrc2=s=202x76" -frames:v 1 \
  -vf "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(7*X+3*Y,256)'" p8.png
ff -f lavfi -i "testsrc2=s=130x46" -frames:v 1 -vf "format=rgb48be,geq=r='r(X,Y)*256+X':g='g(X,Y)*256+Y':b='b(X,Y)*257'" \
  -pix_fmt rgb48be p16.png
ff -f lavfi -i "testsrc2=s=174x62:r=25" -frames:v 6 -pix_fmt yuv444p -f yuv4mpegpipe s8.y4m
ff -f lavfi -i "testsrc2=s=98x38:r=25" -frames:v 4 -pix_fmt yuv444p10le -strict -1 -f yuv4mpegpipe s10.y4m
ff -f lavfi -i "testsrc2=s=64x40:r=25" -frames:v 3 -pix_fmt yuv444p -color_range pc -strict -1 -f yuv4mpegpipe s8full.y4m

settings=(
  "--mask"
  "--curve 70 --strength 40 --tolerance 20 --make-gray"
  "--curve 30 --strength 80 --tolerance -10 --non-gray-white --check-mode"
  "--curve 100 --strength 100 --tolerance 500 --gray-black"
  "--curve 0 --strength 7 --tolerance -500 --non-gray-white --make-gray"
)
k=0
for s in "${settings[@]}"; do
  k=$((k + 1))
  # shellcheck disable=SC2086  # the settings are words
  for in in p8.png p16.png; do
    for matrix in bt601 bt709; do
      "${x86_gray[@]}" apply "$in" "x86-$k-$matrix-$in" $s --matrix $matrix
      "${arm_gray[@]}" apply "$in" "arm-$k-$matrix-$in" $s --matrix $matrix
      same "qv-gray $in $matrix $s" "x86-$k-$matrix-$in" "arm-$k-$matrix-$in"
    done
  done
  for in in s8.y4m s10.y4m s8full.y4m; do
    "${x86_gray[@]}" apply "$in" "x86-$k-$in" $s
    "${arm_gray[@]}" apply - - $s < "$in" > "arm-$k-$in"
    same "qv-gray $in $s" "x86-$k-$in" "arm-$k-$in"
  done
done

# The frei0r plug-in: the same raw frames through each machine's plug-in, with
# parameters as a host sets them (sliders scaled to 0..1, boxes 0 or 1, BT.709 last).
ff -i p8.png -f rawvideo -pix_fmt rgba p8.rgba
ff -f lavfi -i "testsrc2=s=202x76:r=25" -frames:v 5 -vf "format=rgba" -f rawvideo -pix_fmt rgba clip.rgba
params=(
  "0.5 0.5 0.51 1 0 1 0 0"
  "0.7 0.4 0.52 0 1 0 0 1"
  "0.3 0.8 0.49 1 0 0 1 0"
  "1 1 1 0 0 1 0 1"
  "0.9 0.1 0.2 0 0 0 0 0"
)
k=0
for p in "${params[@]}"; do
  k=$((k + 1))
  for in in p8.rgba clip.rgba; do
    # shellcheck disable=SC2086
    "$x86/tests/frei0r/qv_frei0r_apply" "$x86/frei0r/qv_gray.so" 202 76 $p < "$in" > "x86-f$k-$in"
    # shellcheck disable=SC2086
    "$qemu" "$arm/tests/frei0r/qv_frei0r_apply" "$arm/frei0r/qv_gray.so" 202 76 $p < "$in" > "arm-f$k-$in"
    [ -s "x86-f$k-$in" ] || fail "frei0r $in ($p): no output"
    same "frei0r $in ($p)" "x86-f$k-$in" "arm-f$k-$in"
  done
done
# The arm64 plug-in against x86 qv-gray itself, for the mask.
"${x86_gray[@]}" apply p8.png mask.png --mask
ff -i mask.png -f rawvideo -pix_fmt rgba mask.rgba
same "arm64 frei0r mask against x86 qv-gray apply --mask" mask.rgba arm-f1-p8.rgba
