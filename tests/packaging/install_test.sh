#!/usr/bin/env bash
# An install made with --prefix into a scratch folder runs on its own: with
# the build tree moved away, and again after the installed tree is moved,
# qv-gray finds its plug-in, describes the filter and runs the default job.
# Nothing in the installed files names the build or source tree.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd) source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
away="$build.moved-away"
restore() { [ -d "$away" ] && mv "$away" "$build"; rm -rf "$work"; }
trap restore EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$work/prefix" >/dev/null || { echo "FAIL: install" >&2; exit 1; }
bindir=$(sed -n 's/^CMAKE_INSTALL_BINDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
plugin_dir=$(sed -n 's/^QV_PLUGIN_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
gegl_dir=$(sed -n 's/^QV_GEGL_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
web_dir=$(sed -n 's/^QV_WEB_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")

[ -x "$work/prefix/$bindir/qv-gray" ] || fail "no $bindir/qv-gray"
[ -f "$work/prefix/$plugin_dir/libqv_gray.so" ] || fail "no $plugin_dir/libqv_gray.so"
# The plug-in is a module qv-gray loads: nothing goes into the public library folder.
obs_dir=$(sed -n 's/^QV_OBS_PLUGIN_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
vs_dir=$(sed -n 's/^QV_VAPOURSYNTH_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
avs_dir=$(sed -n 's/^QV_AVISYNTH_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
public=$(find "$work/prefix" -path "$work/prefix/$plugin_dir" -prune -o -path "$work/prefix/lib/frei0r-1" -prune -o \
  -path "$work/prefix/${gegl_dir:-none}" -prune -o ${obs_dir:+-path "$work/prefix/$obs_dir" -prune -o} \
  ${vs_dir:+-path "$work/prefix/$vs_dir" -prune -o} ${avs_dir:+-path "$work/prefix/$avs_dir" -prune -o} -name '*.so*' -print)
[ -z "$public" ] || fail "shared objects outside the plug-in folders: $public"
for f in $(find "$work/prefix" -type f); do
  if grep -qaF -e "$build" -e "$source_dir" "$f"; then fail "$f names the build or source tree"; fi
done

mv "$build" "$away" || { echo "FAIL: cannot move the build tree away" >&2; exit 1; }
run_from() {
  local prefix=$1 where=$2
  (cd "$work" && "$prefix/$bindir/qv-gray" describe) > "$work/describe.txt" 2>&1 || fail "describe ($where)"
  grep -q "information: .* version .* by Quelmo" "$work/describe.txt" || fail "describe output ($where)"
  (cd "$work" && "$prefix/$bindir/qv-gray" --out-dir "$work/out-$where") > "$work/job.txt" 2>&1 \
    || fail "default job ($where): $(cat "$work/job.txt")"
  for png in chart chart-mask test-picture test-picture-mask test-picture-gray; do
    [ -s "$work/out-$where/$png.png" ] || fail "default job wrote no $png.png ($where)"
  done
  # qv-gray web: the page's path under this prefix; --open hands it to
  # xdg-open (here a stand-in on PATH that notes what it was given).
  local page=$prefix/$web_dir/index.html web
  if [ -f "$page" ]; then
    web=$(cd "$work" && "$prefix/$bindir/qv-gray" web 2>&1) || fail "qv-gray web ($where): $web"
    [ "$web" = "$page" ] || fail "qv-gray web printed '$web', not $page ($where)"
    rm -f "$work/opened"
    (cd "$work" && PATH="$work/fake-bin:$PATH" "$prefix/$bindir/qv-gray" web --open) >/dev/null 2>&1 || fail "qv-gray web --open ($where)"
    [ "$(cat "$work/opened" 2>/dev/null)" = "$page" ] || fail "qv-gray web --open gave xdg-open '$(cat "$work/opened" 2>/dev/null)' ($where)"
  else
    web=$("$prefix/$bindir/qv-gray" web 2>&1) && fail "qv-gray web succeeded with no page installed: $web"
  fi
}
mkdir -p "$work/fake-bin"
printf '#!/bin/sh\nprintf "%%s" "$1" > "%s/opened"\n' "$work" > "$work/fake-bin/xdg-open"
chmod +x "$work/fake-bin/xdg-open"
run_from "$work/prefix" installed
mv "$work/prefix" "$work/elsewhere"
run_from "$work/elsewhere" relocated
cmp -s "$work/out-installed/chart-mask.png" "$work/out-relocated/chart-mask.png" || fail "outputs differ after moving"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: installed qv-gray runs without the build tree, and after moving"
