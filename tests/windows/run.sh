#!/usr/bin/env bash
# The 64-bit Windows stage of scripts/test: the mingw-x64 preset cross-built
# once; each 64-bit plug-in's imports and exports checked (pe_check.sh); the
# frei0r DLL run under Wine by the small host qv_frei0r_frame, its bytes
# compared with the Linux plug-in's (NATIVE_BUILD, default build/release) with
# each kernel forced through QV_GRAY_CPU, and with qv-gray apply's. Installs
# nothing: scripts/test installs QV_WINDOWS_PACKAGES and QV_WINE_PACKAGES.
# The Wine prefix is made once, in build/mingw-x64/wine-prefix, and kept.
# Usage: tests/windows/run.sh [NATIVE_BUILD]
source "$(dirname "$0")/../../scripts/common.sh"
started=$SECONDS
native=${1:-build/release}
for program in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump wine wineboot wineserver ffmpeg; do
  command -v "$program" >/dev/null || {
    echo "$program is missing: install QV_WINDOWS_PACKAGES and QV_WINE_PACKAGES (scripts/common.sh)" >&2
    exit 1
  }
done
objdump=x86_64-w64-mingw32-objdump

build_win64
[ -f "$native/CMakeCache.txt" ] || cmake --preset release >/dev/null
cmake --build "$native" -j "$(jobs)" --target qv_frei0r_frame qv_face_frame qv_gray_frei0r qv-gray qv_gray

work=$(mktemp -d)
export WINEPREFIX=$PWD/$QV_WIN64_BUILD/wine-prefix WINEDEBUG=-all
# No .NET or HTML engine to offer installing: console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Each plug-in the build made for a Windows host (cmake/QvWindowsPlugin.cmake).
manifests=("$QV_WIN64_BUILD"/windows-plugins/*.txt)
[ -f "${manifests[0]}" ] || fail "the mingw-x64 build made no Windows plug-in"
for manifest in "${manifests[@]}"; do
  bash tests/windows/pe_check.sh "$objdump" "$(sed -n 1p "$manifest")" "$(sed -n 2p "$manifest")" "$(sed -n 3p "$manifest")" ||
    fail "$(basename "$manifest" .txt): its DLL imports or exports more than it may"
done

dll=$QV_WIN64_BUILD/frei0r/qv_gray.dll
host_exe=$QV_WIN64_BUILD/tests/windows/qv_frei0r_frame.exe
so=$native/frei0r/qv_gray.so
host=$native/tests/windows/qv_frei0r_frame
# It reads QV_GRAY_CPU as the Linux plug-in does, through the C runtime.
"$objdump" -p "$dll" | grep -w getenv >/dev/null || fail "$dll does not read the environment (QV_GRAY_CPU)"

prefix_started=$SECONDS
[ -f "$WINEPREFIX/system.reg" ] || { wineboot --init >/dev/null 2>&1 && wineserver -w; } ||
  { echo "FAIL: wineboot cannot make the prefix $WINEPREFIX" >&2; exit 1; }
echo "Wine prefix ready in $((SECONDS - prefix_started)) s"
wineserver -p  # one server for every program below

# Parameter sets as hosts send them (sliders 0..1 in the order curve,
# strength, tolerance; boxes non-gray white, make gray, gray black, check
# mode, BT.709): the mask, each box alone and together, the sliders' ends.
params=(
  "0.5 0.5 0.51 1 0 1 0 0"
  "0.7 0.4 0.52 0 1 0 0 1"
  "0.3 0.8 0.49 1 0 0 1 0"
  "1 1 1 0 0 1 0 1"
  "0 0.07 0 1 1 0 0 0"
  "0.9 0.1 0.2 0 0 0 0 0"
)
# What each forced set leaves of the CPU's flags (the default: all it has).
cpus=(none sse2)
declare -A expect_flags=([none]=none [sse2]=sse2)
if grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo; then
  cpus+=(sse2+avx2+fma)
  expect_flags[sse2+avx2+fma]=sse2,avx2,fma
else
  echo "skipped: the AVX2 kernel (this CPU lacks AVX2 or FMA)"
fi
cpus+=(default)

for size in "203 77" "31 3"; do
  read -r width height <<<"$size"
  for cpu in "${cpus[@]}"; do
    env=(env -u QV_GRAY_CPU)
    [ "$cpu" = default ] || env=(env QV_GRAY_CPU="$cpu")
    linux_out=$work/linux-$cpu-$width.rgba windows_out=$work/windows-$cpu-$width.rgba
    linux_flags=$("${env[@]}" "$host" "$so" "$width" "$height" "$linux_out" --input "$work/in-$width.rgba" \
                  "${params[@]}") || fail "the Linux plug-in, $cpu, ${width}x$height"
    windows_flags=$("${env[@]}" wine "$host_exe" "$dll" "$width" "$height" "$windows_out" "${params[@]}" | tr -d '\r') ||
      fail "the Windows DLL under Wine, $cpu, ${width}x$height"
    [ "$windows_flags" = "$linux_flags" ] || fail "$cpu: Windows sees \"$windows_flags\", Linux \"$linux_flags\""
    [ "$cpu" = default ] || [ "$windows_flags" = "cpu: ${expect_flags[$cpu]}" ] ||
      fail "QV_GRAY_CPU=$cpu leaves \"$windows_flags\" under Wine"
    [ -s "$windows_out" ] && cmp -s "$linux_out" "$windows_out" ||
      fail "${width}x$height, QV_GRAY_CPU=$cpu ($windows_flags): the Windows DLL's bytes differ from the Linux plug-in's"
    echo "ok: ${width}x$height, ${#params[@]} settings, QV_GRAY_CPU=$cpu ($windows_flags): same bytes"
  done
done

# Against qv-gray itself: the first two settings as qv-gray apply's options.
ff() { ffmpeg -nostdin -v error -y "$@"; }
frame=$((203 * 77 * 4))
ff -f rawvideo -pix_fmt rgba -s 203x77 -i "$work/in-203.rgba" "$work/in.png"
gray_options=("--mask" "--curve 70 --strength 40 --tolerance 20 --make-gray --matrix bt709")
for k in 0 1; do
  # shellcheck disable=SC2086  # the options are words
  "$native/bin/qv-gray" apply "$work/in.png" "$work/gray-$k.png" ${gray_options[$k]}
  ff -i "$work/gray-$k.png" -f rawvideo -pix_fmt rgba "$work/gray-$k.rgba"
  cmp -s "$work/gray-$k.rgba" <(tail -c +$((k * frame + 1)) "$work/windows-default-203.rgba" | head -c "$frame") ||
    fail "the Windows DLL under Wine differs from qv-gray apply ${gray_options[$k]}"
  echo "ok: qv-gray apply ${gray_options[$k]}: same bytes as the Windows DLL"
done

# The VapourSynth and AviSynth+ DLLs' frame code (scripting/face.*), built
# for Windows and for Linux in qv_face_frame: packed and planar R'G'B' at 8
# and 16 bits, Y'CbCr at 8, 10 (full range) and 16 bits, for a table of
# arguments; the Windows build under Wine must give the Linux build's bytes
# with each kernel forced. 1021x70 is filtered in three bands of rows.
face_started=$SECONDS
face_exe=$QV_WIN64_BUILD/tests/windows/qv_face_frame.exe face=$native/tests/windows/qv_face_frame
face_sets=(
  "50 50 10 1 0 1 0 0"
  "70 40 20 0 1 0 0 1"
  "30 80 -5 1 0 0 1 0"
  "100 100 500 0 0 1 0 1"
  "0 7 -500 1 1 0 0 0"
  "90 10 200 0 1 1 1 1"
)
for size in "1021 70" "31 3"; do
  read -r width height <<<"$size"
  for cpu in "${cpus[@]}"; do
    env=(env -u QV_GRAY_CPU)
    [ "$cpu" = default ] || env=(env QV_GRAY_CPU="$cpu")
    linux_out=$work/face-linux-$cpu-$width windows_out=$work/face-windows-$cpu-$width
    linux_flags=$("${env[@]}" "$face" "$width" "$height" "$linux_out" --input "$work/face-in-$width" \
                  "${face_sets[@]}") || fail "the Linux frame code, $cpu, ${width}x$height"
    windows_flags=$("${env[@]}" wine "$face_exe" "$width" "$height" "$windows_out" "${face_sets[@]}" | tr -d '\r') ||
      fail "the Windows frame code under Wine, $cpu, ${width}x$height"
    [ "$windows_flags" = "$linux_flags" ] || fail "$cpu: Windows sees \"$windows_flags\", Linux \"$linux_flags\""
    [ "$cpu" = default ] || [ "$windows_flags" = "cpu: ${expect_flags[$cpu]}" ] ||
      fail "QV_GRAY_CPU=$cpu leaves \"$windows_flags\" under Wine"
    if [ -s "$windows_out" ] && cmp -s "$linux_out" "$windows_out"; then
      echo "ok: scripting frames ${width}x$height, ${#face_sets[@]} settings, QV_GRAY_CPU=$cpu ($windows_flags): same bytes"
    else
      fail "scripting frames ${width}x$height, QV_GRAY_CPU=$cpu ($windows_flags): Windows and Linux bytes differ"
    fi
  done
done

# Against qv-gray: the first two settings on the 31x3 frames, R'G'B' 8-bit
# through a PNG, Y'CbCr through YUV4MPEG2 streams with their range.
pixels=$((31 * 3))
# part OFFSET BYTES FILE: bytes OFFSET.. of FILE (head first: it reads what
# it needs and ends, so no writer is cut off by SIGPIPE under pipefail)
part() { head -c $(($1 + $2)) "$3" | tail -c "$2"; }
# Each set's parts: name, offset, bytes, y4m colour tag ('' for the PNG).
parts=("rgb8 0 $((pixels * 4)) -"
  "ycbcr8 $((pixels * 10)) $((pixels * 3)) C444 XCOLORRANGE=LIMITED"
  "ycbcr10 $((pixels * 13)) $((pixels * 6)) C444p10 XCOLORRANGE=FULL"
  "ycbcr16 $((pixels * 19)) $((pixels * 6)) C444p16 XCOLORRANGE=LIMITED")
set_bytes=$((pixels * 25))
for k in 0 1; do
  for entry in "${parts[@]}"; do
    read -r name offset bytes tag range <<<"$entry"
    got=$work/face-$name-$k.got want=$work/face-$name-$k.want
    part $((k * set_bytes + offset)) "$bytes" "$work/face-windows-default-31" >"$got"
    if [ "$tag" = - ]; then
      part "$offset" "$bytes" "$work/face-in-31" >"$work/face-$name.rgba"
      ff -f rawvideo -pix_fmt rgba -s 31x3 -i "$work/face-$name.rgba" "$work/face-$name.png"
      # shellcheck disable=SC2086  # the options are words
      "$native/bin/qv-gray" apply "$work/face-$name.png" "$work/face-$name-$k.png" ${gray_options[$k]}
      ff -i "$work/face-$name-$k.png" -f rawvideo -pix_fmt rgba "$want"
    else
      { printf 'YUV4MPEG2 W31 H3 F25:1 Ip A1:1 %s %s\nFRAME\n' "$tag" "$range"
        part "$offset" "$bytes" "$work/face-in-31"; } >"$work/face-$name.y4m"
      # shellcheck disable=SC2086
      "$native/bin/qv-gray" apply "$work/face-$name.y4m" "$work/face-$name-$k.y4m" ${gray_options[$k]}
      tail -c "$bytes" "$work/face-$name-$k.y4m" >"$want"
    fi
    if [ -s "$want" ] && cmp -s "$want" "$got"; then
      echo "ok: qv-gray apply ${gray_options[$k]}, $name: same bytes as the Windows frame code"
    else
      fail "the Windows frame code differs from qv-gray apply ${gray_options[$k]} on $name"
    fi
  done
done

echo "scripting frame code: $((SECONDS - face_started)) s"
echo "windows stage: $((SECONDS - started)) s"
((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
