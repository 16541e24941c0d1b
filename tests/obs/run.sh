#!/usr/bin/env bash
# The OBS filter's stage: builds the module, qv-gray and the libobs test
# program in BUILD (default build/release), installs the module into a scratch
# prefix, and runs the program under Xvfb with Mesa's software renderer, OBS
# loading the module from that prefix. Further arguments go to the test
# program; "speed [PAIRS [SECONDS]]" instead measures the filter's cost at
# 1920x1080 and 60 frames a second.
set -euo pipefail
build=${1:-build/release}
shift || true
program=qv_obs_host_tests
if [ "${1:-}" = speed ]; then
  program=qv_obs_speed
  shift
fi
cd "$(dirname "$0")/../.."
source scripts/common.sh
ensure_packages "${QV_OBS_PACKAGES[@]}"
start=$(date +%s)
cmake --build "$build" -j "$(jobs)" --target qv_gray_obs qv-gray "$program"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --component obs --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name qv-gray.so -printf '%h\n')
datadir="$work/prefix/share/obs/obs-plugins"
test -f "$datadir/qv-gray/qv_gray.effect"
test -f "$datadir/qv-gray/locale/en-US.ini" && test -f "$datadir/qv-gray/locale/ja-JP.ini"
mkdir "$work/scratch"

export QV_OBS_MODULE_BIN="$libdir" QV_OBS_MODULE_DATA="$datadir/%module%" QV_OBS_WORK="$work/scratch"
export QV_GRAY="$PWD/$build/bin/qv-gray"
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
set +e
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/obs/$program" "$@" >"$work/log" 2>&1
status=$?
set -e
# libobs's own log lines (info, debug) stay in the log unless something failed.
if [ "$status" = 0 ]; then grep -v -E '^(info|debug): ' "$work/log" || true; else cat "$work/log"; fi
echo "OBS stage: $(( $(date +%s) - start )) s"
exit "$status"
