#!/usr/bin/env bash
# ffmpeg's testsrc2 piped through `qv-gray apply` and back into ffmpeg, as a user's pipeline does.
# Usage: ffmpeg_round_trip.sh QV_GRAY PLUGIN FFMPEG SIZE
set -euo pipefail
qv_gray=$1 plugin=$2 ffmpeg=$3 size=$4
frames=10
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# source PIX_FMT [ffmpeg options...]: the test pattern as a YUV4MPEG2 stream on stdout
source() {
  local fmt=$1; shift
  "$ffmpeg" -v error -f lavfi -i "testsrc2=s=$size:r=25" -frames:v "$frames" -pix_fmt "$fmt" -strict -1 "$@" \
    -f yuv4mpegpipe -
}
# decode PIX_FMT: a YUV4MPEG2 stream on stdin to raw planes on stdout, in the same sample format
decode() { "$ffmpeg" -v error -i - -f rawvideo -pix_fmt "$1" -; }

# check_mask FILE BYTES_PER_SAMPLE BLACK WHITE NEUTRAL: every frame kept, only the two levels
check_mask() {
  python3 - "$@" "$size" "$frames" <<'PY'
import struct, sys
path, bps, black, white, neutral, size, frames = sys.argv[1:]
bps, black, white, neutral, frames = int(bps), int(black), int(white), int(neutral), int(frames)
w, h = map(int, size.split("x"))
data = open(path, "rb").read()
plane = w * h * bps
if len(data) != frames * 3 * plane:
    sys.exit(f"expected {frames} frames of {3 * plane} bytes, got {len(data)} bytes")
fmt = "<%d%s" % (w * h, "B" if bps == 1 else "H")
levels = set()
for f in range(frames):
    base = f * 3 * plane
    y = struct.unpack(fmt, data[base:base + plane])
    levels |= set(y)
    for p in (1, 2):
        c = set(struct.unpack(fmt, data[base + p * plane:base + (p + 1) * plane]))
        if c != {neutral}:
            sys.exit(f"frame {f}: chroma plane {p} holds {sorted(c)[:8]}, not only {neutral}")
if levels != {black, white}:
    sys.exit(f"luma levels {sorted(levels)[:8]}, expected exactly {black} and {white}")
PY
}

qv() { "$qv_gray" --plugin "$plugin" "$@"; }

# 8-bit limited range: the mask has black 16, white 235, neutral chroma 128
source yuv444p | qv apply - - --mask | decode yuv444p > mask8.raw
check_mask mask8.raw 1 16 235 128 || fail "8-bit mask"

# 8-bit full range
source yuv444p -color_range pc | qv apply - - --mask | decode yuv444p > mask8full.raw
check_mask mask8full.raw 1 0 255 128 || fail "8-bit full-range mask"

# 10-bit limited range
source yuv444p10le | qv apply - - --mask | decode yuv444p10le > mask10.raw
check_mask mask10.raw 2 64 940 512 || fail "10-bit mask"

# every box off: the stream and the decoded frames come back byte for byte
for fmt in yuv444p yuv444p16le; do
  source "$fmt" > "in-$fmt.y4m"
  qv apply - - < "in-$fmt.y4m" > "out-$fmt.y4m"
  cmp "in-$fmt.y4m" "out-$fmt.y4m" || fail "$fmt stream changed with every box off"
  source "$fmt" | qv apply - - | decode "$fmt" > passed.raw
  source "$fmt" | decode "$fmt" > direct.raw
  cmp direct.raw passed.raw || fail "$fmt frames changed with every box off"
done

# a PNG still from ffmpeg, filtered and read back by ffmpeg with its alpha
"$ffmpeg" -v error -f lavfi -i "testsrc2=s=$size" -frames:v 1 -pix_fmt rgba still.png
qv apply still.png still-mask.png --mask
"$ffmpeg" -v error -i still-mask.png -f rawvideo -pix_fmt rgba - | python3 -c '
import sys
d = sys.stdin.buffer.read()
rgb = {d[i] for i in range(0, len(d), 4)} | {d[i + 1] for i in range(0, len(d), 4)}
sys.exit(0 if rgb <= {0, 255} and len(rgb) == 2 and set(d[3::4]) == {255} else "mask PNG is not two-level")' \
  || fail "PNG mask"

echo "ffmpeg round trip: every check passed"
