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
cmake --build "$native" -j "$(jobs)" --target qv_frei0r_frame qv_gray_frei0r qv-gray qv_gray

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
"$objdump" -p "$dll" | grep -qw getenv || fail "$dll does not read the environment (QV_GRAY_CPU)"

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

echo "windows stage: $((SECONDS - started)) s"
((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
