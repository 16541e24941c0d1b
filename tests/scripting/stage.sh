# What the VapourSynth and AviSynth+ stages (tests/vapoursynth/run.sh,
# tests/avisynth/run.sh) share, sourced by both: the plug-in and qv-gray of
# BUILD checked, the host built once (tests/hosts/build.sh) into $prefix, a
# scratch folder made the working folder, and fail, frames (frames.py) and
# spawn (at most QV_JOBS commands at once).
# Usage: source stage.sh BUILD_DIR HOST PLUGIN (PLUGIN's path in BUILD_DIR)
scripting_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(realpath "$1")
plugin=$build/$3 qv_gray=$build/bin/qv-gray
for f in "$plugin" "$qv_gray"; do
  [ -e "$f" ] || { echo "FAIL: $f is not built" >&2; exit 1; }
done
start=$SECONDS
prefix=$(bash "$scripting_dir/../hosts/build.sh" "$2")
host_time=$((SECONDS - start))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
frames() { python3 "$scripting_dir/frames.py" "$@"; }

running=0
spawn() {
  "$@" &
  running=$((running + 1))
  if ((running >= ${QV_JOBS:-3})); then wait -n || true; running=$((running - 1)); fi
}
