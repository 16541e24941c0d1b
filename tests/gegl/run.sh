#!/usr/bin/env bash
# qv:gray-extraction in its real host, the gegl command, loading the module
# from the user's own folder ($XDG_DATA_HOME/gegl-0.4/plug-ins). Every result
# is compared, decoded, with `qv-gray apply` on the same PNG with the same
# settings: a table of settings over 8- and 16-bit RGB and RGBA pictures; runs
# with GEGL's tiles and threads forced small and many (check mode included),
# which must give the same bytes as the plain run; pictures that GEGL hands
# over as floats; the property list as `gegl --info` shows it (names, help,
# defaults); and the module
# found in an installed tree.
#
# Each gegl process costs a second or more to start (it loads every GEGL and
# babl module), so the cases are spread over the pictures rather than crossed
# with all of them, and up to QV_JOBS (3) run at once.
# Usage: run.sh BUILD_DIR (a native build with the GEGL operation and qv-gray)
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
module=$build/gegl/qv-gray.so qv_gray=$build/bin/qv-gray
for f in "$module" "$qv_gray"; do
  [ -e "$f" ] || { echo "FAIL: $f is not built" >&2; exit 1; }
done
command -v gegl >/dev/null || { echo "FAIL: the gegl command is missing (Debian: gegl)" >&2; exit 1; }
start=$SECONDS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset GEGL_PATH GEGL_TILE_SIZE GEGL_THREADS
export XDG_DATA_HOME=$work/data
mkdir -p "$XDG_DATA_HOME/gegl-0.4/plug-ins"
cp "$module" "$XDG_DATA_HOME/gegl-0.4/plug-ins/"
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# GEGL's own modules: its folder, or, when a qv-gray.so is installed there (two
# modules with the same types: GLib refuses the second's), a mirror of it
# without that one; GEGL_PATH then names it and the user's folder, which GEGL
# reads only when GEGL_PATH is unset.
gegl_modules=$(pkg-config --variable=pluginsdir gegl-0.4)
if [ -e "$gegl_modules/qv-gray.so" ]; then
  mkdir "$work/gegl-modules"
  for f in "$gegl_modules"/*; do [ "${f##*/}" = qv-gray.so ] || ln -s "$f" "$work/gegl-modules/"; done
  gegl_modules=$work/gegl-modules
  export GEGL_PATH="$gegl_modules:$XDG_DATA_HOME/gegl-0.4/plug-ins"
fi
png() { python3 "$here/png_tool.py" "$@"; }

# spawn CMD...: runs CMD in the background, at most QV_JOBS at once.
running=0
spawn() {
  "$@" &
  running=$((running + 1))
  if ((running >= ${QV_JOBS:-3})); then wait -n || true; running=$((running - 1)); fi
}
# gegl_to OUT [VAR=VALUE...] -- IN OPS...: gegl IN -o OUT -- OPS, its messages in OUT.log
gegl_to() {
  local out=$1; shift
  local vars=()
  while [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  local in=$1; shift
  env "${vars[@]}" gegl "$in" -o "$out" -- "$@" >"$out.log" 2>&1 || echo "gegl exited with $?" >>"$out.log"
}

png make .

# ---- listed, with its properties (continuation lines joined to theirs); the one
# qv-gray.so loaded is the build's
mkdir ld
LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld/trace" gegl --list-all > list.txt
grep -qx 'qv:gray-extraction' list.txt || fail "gegl --list-all does not list qv:gray-extraction"
for f in $(grep -ho 'file=[^ ]*qv-gray\.so ' ld/trace.* | sed 's/^file=//; s/ $//' | sort -u); do
  [ "$f" -ef "$XDG_DATA_HOME/gegl-0.4/plug-ins/qv-gray.so" ] || fail "gegl loaded $f, not the build's module"
done
gegl --info qv:gray-extraction | awk '/^ / { line = line $0; next } { if (line != "") print line; line = $0 } END { print line }' \
  | sed 's/  */ /g' > info.txt
for expected in '^name qv:gray-extraction$' '^title .' '^description .' \
                '^curve \[gint\] .*bright luma.*(default: 50)$' '^strength \[gint\] .*height.*(default: 50)$' \
                '^tolerance \[gint\] .*at white.*(default: 10)$' \
                '^non-gray-white \[gboolean\] .*not gray.*(default: FALSE)$' '^make-gray \[gboolean\] .*colour.*(default: FALSE)$' \
                '^gray-black \[gboolean\] .*black.*(default: FALSE)$' '^check-mode \[gboolean\] .*test chart instead of the picture.*(default: FALSE)$' \
                '^matrix \[QvGrayExtractionMatrix\] .*BT.709' '^key \[QvGrayExtractionKey\] .*transparent' \
                '^key-softness \[gint\] .*(default: 0)$'; do
  grep -q -- "$expected" info.txt || fail "gegl --info qv:gray-extraction has no line matching $expected"
done

# ---- beside another project's module built from a file named operation.cc (GEGL
# names an operation's type after its source file): both load, GLib warns of no clash
mkdir other
cat > other/operation.cc <<'EOF'
#ifndef GEGL_PROPERTIES
#define GEGL_OP_POINT_FILTER
#define GEGL_OP_NAME other_copy
#define GEGL_OP_C_SOURCE operation.cc
#include "gegl-op.h"
#include <cstring>
static gboolean process(GeglOperation*, void* in, void* out, glong n, const GeglRectangle*, gint) {
    std::memcpy(out, in, static_cast<size_t>(n) * 4 * sizeof(float));
    return TRUE;
}
static void gegl_op_class_init(GeglOpClass* klass) {
    GEGL_OPERATION_POINT_FILTER_CLASS(klass)->process = process;
    gegl_operation_class_set_keys(GEGL_OPERATION_CLASS(klass), "name", "qvtest:other-copy", "description",
                                  "another project's operation", nullptr);
}
#endif
EOF
# shellcheck disable=SC2046  # pkg-config's flags are separate words
(cd other && c++ -shared -fPIC -I. -o "$XDG_DATA_HOME/gegl-0.4/plug-ins/other.so" operation.cc $(pkg-config --cflags gegl-0.4)) ||
  fail "the other module did not build"
gegl --list-all > other/list.txt 2>&1
grep -q 'Two different plugins tried to register' other/list.txt && fail "a type name clashes: $(grep 'register' other/list.txt)"
for op in qv:gray-extraction qvtest:other-copy; do
  grep -qx "$op" other/list.txt || fail "beside the other module, gegl --list-all does not list $op"
done
rm "$XDG_DATA_HOME/gegl-0.4/plug-ins/other.so"

# ---- the table: name | gegl properties | qv-gray apply options | pictures
cases=(
  "mask|non-gray-white=true gray-black=true|--mask|rgb8 rgba16"
  "gray709|curve=70 strength=40 tolerance=20 make-gray=true matrix=bt709|--curve 70 --strength 40 --tolerance 20 --make-gray --matrix bt709|rgba8 rgb16"
  "white-check|curve=30 strength=80 tolerance=-10 non-gray-white=true check-mode=true|--curve 30 --strength 80 --tolerance -10 --non-gray-white --check-mode|rgb8 rgba8 rgb16 rgba16"
  "black-widest|curve=100 strength=100 tolerance=500 gray-black=true|--curve 100 --strength 100 --tolerance 500 --gray-black|rgba8"
  "check-nothing-gray|curve=0 strength=0 tolerance=-500 check-mode=true|--curve 0 --strength 0 --tolerance -500 --check-mode|rgb16"
  "everything|curve=55 strength=65 tolerance=150 non-gray-white=true make-gray=true gray-black=true check-mode=true matrix=bt709|--curve 55 --strength 65 --tolerance 150 --non-gray-white --make-gray --gray-black --check-mode --matrix bt709|rgb8 rgb16 rgba16"
  "boxes-off|curve=90 strength=10 tolerance=-300|--curve 90 --strength 10 --tolerance -300|rgba8"
  # Outside the sliders' ranges: GObject refuses the values and the defaults stay.
  "out-of-range|curve=101 tolerance=-501 make-gray=true|--make-gray|rgb16"
  # The key: alpha as qv-gray's --key writes it (an RGB picture gains alpha).
  "key-gray|curve=60 key=gray key-softness=7|--curve 60 --key gray --key-softness 7|rgb8 rgba16"
  "key-check|tolerance=40 make-gray=true check-mode=true key=non-gray key-softness=25|--tolerance 40 --make-gray --check-mode --key non-gray --key-softness 25|rgba8 rgb16"
  "key-two-level|non-gray-white=true key=non-gray|--non-gray-white --key non-gray|rgb16"
)
: > checks.txt
for entry in "${cases[@]}"; do
  IFS='|' read -r name props options pictures <<<"$entry"
  for pic in $pictures; do
    # shellcheck disable=SC2086  # the table's words are separate arguments
    spawn gegl_to "$name-$pic.gegl.png" -- "$pic.png" qv:gray-extraction $props
    # shellcheck disable=SC2086
    "$qv_gray" apply "$pic.png" "$name-$pic.qv.png" $options
    echo "$name on $pic|$name-$pic.qv.png|$name-$pic.gegl.png" >> checks.txt
  done
done
echo "the mask changes the picture|!rgb8.png|mask-rgb8.gegl.png" >> checks.txt
echo "every box off leaves the picture|rgba8.png|boxes-off-rgba8.gegl.png" >> checks.txt

# ---- tiles and threads forced small and many: reference | GEGL_TILE_SIZE GEGL_THREADS
tiled=("white-check-rgba8|16x8 7" "white-check-rgba8|1x1 3" "everything-rgb16|7x5 4" "everything-rgb16|3x200 8"
       "mask-rgba16|16x8 5" "key-check-rgba8|16x8 5" "key-check-rgb16|7x5 4")
for entry in "${tiled[@]}"; do
  IFS='|' read -r ref setting <<<"$entry"
  read -r tile threads <<<"$setting"
  name=${ref%-*} pic=${ref##*-}
  props=$(printf '%s\n' "${cases[@]}" | awk -F'|' -v n="$name" '$1 == n { print $2 }')
  # shellcheck disable=SC2086
  spawn gegl_to "$ref-tiles-$tile.gegl.png" GEGL_TILE_SIZE="$tile" GEGL_THREADS="$threads" -- "$pic.png" \
    qv:gray-extraction $props
done

# ---- floats (as GIMP's floating-point images come): judged at 16 bits, so a
# 16-bit picture comes out as qv-gray makes it. format | reference
floats=("R'G'B'A float|mask-rgba16" "RGBA float|white-check-rgba16" "R'G'B'A float|key-gray-rgba16")
for entry in "${floats[@]}"; do
  IFS='|' read -r format ref <<<"$entry"
  name=${ref%-*}
  props=$(printf '%s\n' "${cases[@]}" | awk -F'|' -v n="$name" '$1 == n { print $2 }')
  out="$ref-${format//[^A-Za-z]/}.gegl.png"
  # shellcheck disable=SC2086
  spawn gegl_to "$out" -- rgba16.png gegl:convert-format "format=$format" qv:gray-extraction $props
  echo "$name on rgba16 as $format|$ref.qv.png|$out" >> checks.txt
done
wait

png check checks.txt || fail "pixels differ from qv-gray apply (above)"
for entry in "${tiled[@]}"; do
  IFS='|' read -r ref setting <<<"$entry"
  out="$ref-tiles-${setting%% *}.gegl.png"
  cmp -s "$ref.gegl.png" "$out" || fail "$ref in tiles and threads ($setting): other bytes than in the plain run"
done
grep -q "out of range for property 'curve'" out-of-range-rgb16.gegl.png.log || fail "curve=101 was taken without a warning"
for log in *.gegl.png.log; do
  grep -q "gegl exited" "$log" && fail "${log%.log}: $(cat "$log")"
done

# ---- installed: the module lands in a gegl-0.4 folder, where GEGL finds it
cmake --install "$build" --prefix "$work/prefix" --component gegl >/dev/null
installed=$(find "$work/prefix" -name qv-gray.so -path '*/gegl-0.4/*')
if [ -z "$installed" ]; then
  fail "cmake --install put no qv-gray.so into a gegl-0.4 folder"
else
  # The whole list first: grep -q would stop reading early, and gegl, cut off, fail the pipeline.
  listed=$(XDG_DATA_HOME=$work/empty GEGL_PATH="$(dirname "$installed"):$gegl_modules" gegl --list-all)
  grep -qx 'qv:gray-extraction' <<<"$listed" || fail "GEGL does not find the module installed as ${installed#"$work/prefix/"}"
fi

echo "PNG files: $(png describe mask-rgb8.gegl.png) from gegl; $(png describe mask-rgb8.qv.png) from qv-gray"
((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: the GEGL operation in gegl: $(wc -l < checks.txt) pictures as qv-gray makes them, ${#tiled[@]} tiled runs" \
     "with the same bytes ($((SECONDS - start)) s)"
