#!/usr/bin/env bash
# qv_gray.so in the real hosts, loaded from FREI0R_PATH: ffmpeg (parameters by
# position), melt and GStreamer (by name). Every result is compared byte for
# byte with `qv-gray apply` on the same picture as an RGBA PNG.
# Usage: hosts_test.sh QV_GRAY PLUGIN_DIR FFMPEG MELT GST_LAUNCH
set -euo pipefail
qv_gray=$(realpath "$1") plugin_dir=$(realpath "$2") ffmpeg=$3 melt=$4 gst_launch=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export FREI0R_PATH=$plugin_dir
export GST_REGISTRY=$work/gst-registry.bin  # a fresh scan of FREI0R_PATH
fail() { echo "FAIL: $*" >&2; exit 1; }
# host COMMAND...: runs a host with the dynamic loader noting every file it loads (ld/).
mkdir ld
host() { LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld/trace" "$@"; }
ff() { host "$ffmpeg" -nostdin -v error -y "$@"; }

# picture NAME SIZE: NAME.png and NAME.rgba, testsrc2 with alpha varying across it
picture() {
  ff -f lavfi -i "testsrc2=s=$2" -frames:v 1 \
    -vf "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(7*X+3*Y,256)'" "$1.png"
  ff -i "$1.png" -f rawvideo -pix_fmt rgba "$1.rgba"
}
# expect NAME INPUT.png ACTUAL.rgba [qv-gray apply options]: ACTUAL equals qv-gray's result
expect() {
  local name=$1 in=$2 actual=$3; shift 3
  "$qv_gray" apply "$in" "$name.expected.png" "$@"
  ff -i "$name.expected.png" -f rawvideo -pix_fmt rgba "$name.expected.rgba"
  cmp -s "$name.expected.rgba" "$actual" || fail "$name: differs from qv-gray apply $* ($(cmp "$name.expected.rgba" "$actual" 2>&1 | head -1))"
  echo "ok: $name"
}

picture p 64x48
# The mask of the default sliders, in position order.
ff -f rawvideo -pix_fmt rgba -s 64x48 -i p.rgba -vf "frei0r=qv_gray:filter_params=0.5|0.5|0.51|y|n|y|n|n" \
  -f rawvideo -pix_fmt rgba ff-mask.rgba
expect ff-mask p.png ff-mask.rgba --mask
cmp -s ff-mask.rgba p.rgba && fail "ff-mask: the mask left the picture as it was"
ff -f rawvideo -pix_fmt rgba -s 64x48 -i p.rgba -vf "frei0r=qv_gray:filter_params=0.7|0.4|0.52|n|y|n|n|y" \
  -f rawvideo -pix_fmt rgba ff-gray709.rgba
expect ff-gray709 p.png ff-gray709.rgba --curve 70 --strength 40 --tolerance 20 --make-gray --matrix bt709
ff -f rawvideo -pix_fmt rgba -s 64x48 -i p.rgba -vf "frei0r=qv_gray:filter_params=0.3|0.8|0.49|y|n|n|y" \
  -f rawvideo -pix_fmt rgba ff-check.rgba
expect ff-check p.png ff-check.rgba --curve 30 --strength 80 --tolerance -10 --non-gray-white --check-mode
# Every box off: the frame as it came.
ff -f rawvideo -pix_fmt rgba -s 64x48 -i p.rgba -vf "frei0r=qv_gray:filter_params=0.9|0.1|0.2" \
  -f rawvideo -pix_fmt rgba ff-off.rgba
cmp -s ff-off.rgba p.rgba || fail "ff-off: every box off changed the frame"
echo "ok: ff-off"

# Two instances in one filter graph, each with its own sliders.
ff -f rawvideo -pix_fmt rgba -s 64x48 -i p.rgba -filter_complex \
  "[0]split[a][b];[a]frei0r=qv_gray:filter_params=0.5|0.5|0.51|y|n|y[x];[b]frei0r=qv_gray:filter_params=0.9|1|0.6|n|y[y]" \
  -map "[x]" -f rawvideo -pix_fmt rgba two-a.rgba -map "[y]" -f rawvideo -pix_fmt rgba two-b.rgba
expect two-a p.png two-a.rgba --mask
expect two-b p.png two-b.rgba --curve 90 --strength 100 --tolerance 100 --make-gray

# A width that is not a multiple of 16, padded for ffmpeg 5.1's frei0r filter and cropped back.
picture odd 70x30
ff -f rawvideo -pix_fmt rgba -s 70x30 -i odd.rgba \
  -vf "format=rgba,pad=w=ceil(iw/16)*16:h=ih,frei0r=qv_gray:filter_params=0.5|0.5|0.51|y|n|y,crop=70:30:0:0" \
  -f rawvideo -pix_fmt rgba ff-odd.rgba
expect ff-odd odd.png ff-odd.rgba --mask

# A coded clip end to end: every frame kept, a two-level mask (lossless output).
ff -f lavfi -i "testsrc2=s=176x144:r=25" -frames:v 25 -c:v mpeg4 -q:v 3 clip.mp4
ff -i clip.mp4 -vf "format=rgba,frei0r=qv_gray:filter_params=0.5|0.5|0.51|y|n|y" -c:v ffv1 mask.mkv
frames=$("${ffmpeg%ffmpeg}ffprobe" -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 mask.mkv)
[ "$frames" = 25 ] || fail "clip: $frames frames out of 25"
ff -i mask.mkv -f rawvideo -pix_fmt rgba mask.rgba
levels=$(od -An -tx4 -v -w4 mask.rgba | sort -u | tr -d ' ' | tr '\n' ' ')
[ "$levels" = "ff000000 ffffffff " ] || fail "clip: levels $levels"
echo "ok: clip (25 frames, two levels)"

# melt: parameters by name, one frame rendered to raw RGBA at the picture's size.
melt_render() {  # OUT [filter properties...]
  local out=$1; shift
  host "$melt" -silent -quiet avformat:p.png in=0 out="${frames_out:-0}" -attach frei0r.qv_gray "$@" \
    -consumer "avformat:$out" f=rawvideo pix_fmt=rgba width=64 height=48 rescale=none real_time=0 2>/dev/null
}
melt_render melt-mask.rgba "non-gray white=1" "gray black=1"
expect melt-mask p.png melt-mask.rgba --mask
melt_render melt-gray.rgba curve=0.25 strength=0.75 tolerance=0.47 "make gray=1" BT.709=1
expect melt-gray p.png melt-gray.rgba --curve 25 --strength 75 --tolerance -30 --make-gray --matrix bt709
# Keyframed curve: frame 0 at 0.1, frame 1 at 0.9.
frames_out=1 melt_render melt-keys.rgba "curve=0=0.1;1=0.9" "non-gray white=1" "gray black=1"
head -c $((64 * 48 * 4)) melt-keys.rgba > melt-key0.rgba
tail -c $((64 * 48 * 4)) melt-keys.rgba > melt-key1.rgba
expect melt-key0 p.png melt-key0.rgba --mask --curve 10
expect melt-key1 p.png melt-key1.rgba --mask --curve 90
# Slice mode: threads=4 cuts the 48 rows into four strips of 12, each filtered
# as a frame of its own. A per-pixel mode gives the pixels of one piece; check
# mode draws one 12x12 chart per strip, so the result is qv-gray's check mode
# on each 64x12 strip, stacked.
melt_render melt-slices.rgba "non-gray white=1" "gray black=1" threads=4
expect melt-slices p.png melt-slices.rgba --mask
melt_render melt-slices-check.rgba "check mode=1" "non-gray white=1" curve=0.3 threads=4
for strip in 0 1 2 3; do
  ff -i p.png -vf "crop=64:12:0:$((12 * strip))" "strip$strip.png"
  "$qv_gray" apply "strip$strip.png" "strip$strip.expected.png" --check-mode --non-gray-white --curve 30
  ff -i "strip$strip.expected.png" -f rawvideo -pix_fmt rgba "strip$strip.expected.rgba"
done
cat strip0.expected.rgba strip1.expected.rgba strip2.expected.rgba strip3.expected.rgba > melt-slices-check.expected.rgba
cmp -s melt-slices-check.expected.rgba melt-slices-check.rgba ||
  fail "melt-slices-check: differs from qv-gray's check mode strip by strip"
echo "ok: melt-slices-check"

# GStreamer: the element frei0r-filter-qv-gray, properties by name.
host "$gst_launch" -q videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=RGBA,width=80,height=60 \
  ! filesink location=gst-in.rgba
ff -f rawvideo -pix_fmt rgba -s 80x60 -i gst-in.rgba gst-in.png
host "$gst_launch" -q videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=RGBA,width=80,height=60 \
  ! frei0r-filter-qv-gray non-gray-white=true gray-black=true curve=0.6 ! filesink location=gst-mask.rgba
expect gst-mask gst-in.png gst-mask.rgba --mask --curve 60
host "$gst_launch" -q videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=RGBA,width=80,height=60 \
  ! frei0r-filter-qv-gray make-gray=true bt-709=true strength=0.9 tolerance=0.55 ! filesink location=gst-gray.rgba
expect gst-gray gst-in.png gst-gray.rgba --make-gray --matrix bt709 --strength 90 --tolerance 50

# Each host loaded the build's plug-in and no other qv_gray.so (an installed
# one in /usr/lib/frei0r-1 or elsewhere), in every process.
loaded=$(grep -ho 'file=[^ ]*qv_gray\.so ' ld/trace.* | sed 's/^file=//; s/ $//' | sort -u)
[ -n "$loaded" ] || fail "the dynamic loader noted no qv_gray.so"
for f in $loaded; do
  [ "$f" -ef "$plugin_dir/qv_gray.so" ] || fail "a host loaded $f, not the build's $plugin_dir/qv_gray.so"
done
echo "ok: every host loaded the build's plug-in"
