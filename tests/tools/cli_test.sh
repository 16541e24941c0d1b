#!/usr/bin/env bash
# qv-gray as a person runs it, on small pictures: the main commands, then a table of
# bad inputs, each of which must give one line naming the problem, a non-zero exit,
# no crash and no output file left behind.
# Usage: cli_test.sh QV_GRAY PLUGIN FFMPEG
set -uo pipefail
qv_gray=$1 plugin=$2 ffmpeg=$3
here=$(cd "$(dirname "$0")" && pwd)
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
cp small.y4m small-copy.y4m
frame_bytes=$((6 + 32 * 24 * 3))
head -c $(( ${#header} + 1 + 2 * frame_bytes + 100 )) small.y4m > truncated.y4m
{ echo "YUV4MPEG2 H24 C444"; tail -c +$(( ${#header} + 2 )) small.y4m; } > no-width.y4m
{ echo "$header"; echo "FRAMES"; } > bad-frame.y4m
echo "just some text" > text.png
printf 'YUV4MPEG2 W32 H24 C444\033]0;owned\007\nFRAME\n' > escape.y4m
printf 'YUV4MPEG2 W32 H24 C444\r\nFRAME\n' > crlf.y4m
# Headers that promise 8192 x 8192 pictures at 16 bits, followed by a few bytes.
printf 'YUV4MPEG2 W8192 H8192 C444p16\nFRAME\n\001\002\003' > huge.y4m
python3 - <<'PY'
import struct, zlib
def chunk(name, data):
    return struct.pack(">I", len(data)) + name + data + struct.pack(">I", zlib.crc32(name + data))
ihdr = struct.pack(">IIBBBBB", 8192, 8192, 16, 6, 0, 0, 0)
open("huge.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", b"\x78\x9c\x63\x60")[:-2])
PY
head -c 200 small.png > cut.png
qv chart --size 256 -o chart256.png  # larger than a write buffer: libpng itself meets the write error
cat small.png small.png > two.png
{ cat small.png; echo "trailing bytes"; } > trailing.png
# JPEG pictures of odd size, stored as they are and with Exif segments, sound and damaged.
python3 - <<'PY'
import struct
w, h = 13, 7
pixels = bytes((x * 19 + y * 7) % 256 if c == 0 else (y * 37) % 256 if c == 1 else (x * y * 11) % 256
               for y in range(h) for x in range(w) for c in range(3))
open("photo.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + pixels)
PY
cjpeg -quality 90 -outfile photo.jpg photo.ppm || fail "cjpeg"
python3 - <<'PY'
import struct
jpeg = open("photo.jpg", "rb").read()
def exif(orientation=1, big=False, tag_type=3, count=1, ifd=8, entries=None, cut=0):
    e = ">" if big else "<"
    if entries is None:
        entries = [struct.pack(e + "HHII", 0x011A, 5, 1, 100),  # XResolution, elsewhere
                   struct.pack(e + "HHIHH", 0x0112, tag_type, count, orientation, 0)]
    tiff = (b"MM\0*" if big else b"II*\0") + struct.pack(e + "I", ifd) + struct.pack(e + "H", len(entries)) \
        + b"".join(entries) + struct.pack(e + "I", 0)
    body = b"Exif\0\0" + tiff[:len(tiff) - cut]
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
def write(name, segment):
    open(name, "wb").write(jpeg[:2] + segment + jpeg[2:])
# name: the orientation the picture must be shown in
for o in range(1, 9):
    write("photo-%d.jpg" % o, exif(o))
    write("photo-%d-mm.jpg" % o, exif(o, big=True))
write("damaged-value-9.jpg", exif(9))
write("damaged-value-0.jpg", exif(0))
write("damaged-long.jpg", exif(6, tag_type=4))
write("damaged-count.jpg", exif(6, count=2))
write("damaged-ifd-outside.jpg", exif(6, ifd=4000))
write("damaged-ifd-in-header.jpg", exif(6, ifd=2))
write("damaged-cut-entries.jpg", exif(6, cut=10))
write("damaged-no-tiff.jpg", b"\xff\xe1\x00\x08Exif\0\0")
xmp = b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta tiff:Orientation='6'/>"
write("damaged-xmp.jpg", b"\xff\xe1" + struct.pack(">H", len(xmp) + 2) + xmp)
open("cut.jpg", "wb").write(jpeg[:40])
PY
mkdir folder

# ---- the main commands
qv describe | grep -q "version 0.00 by Quelmo" || fail "describe"
for cmd in "" describe chart apply web; do
  qv $cmd --help | grep -q "Example" || fail "$cmd --help has no examples"
done
# The build tree holds no installed page: qv-gray web says which package brings it.
web=$(qv web 2>&1) && fail "qv-gray web found a page in the build tree: $web"
[[ "$web" == *"not installed"*qv-gray-web* ]] || fail "qv-gray web without the page said: $web"
qv web --opne >/dev/null 2>&1; [ $? = 2 ] || fail "qv-gray web --opne is not a usage error"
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
  "frame marker broken|frame 1: FRAME is followed by S where a space or the end of the line belongs|apply ../bad-frame.y4m out.y4m"
  "missing file|cannot open ../missing.y4m: No such file or directory|apply ../missing.y4m out.y4m"
  "unreadable input|cannot read ../folder: Is a directory|apply ../folder out.y4m"
  "text named .png|../text.png is neither a YUV4MPEG2 stream nor a PNG or JPEG file|apply ../text.png out.png"
  "cut PNG|../cut.png: broken PNG: the file ends early|apply ../cut.png out.png"
  "empty stdin|empty input, no YUV4MPEG2 header|apply - - < /dev/null"
  "curve too high|--curve 101 is outside 0..100|apply ../small.png out.png --curve 101"
  "strength too low|--strength -1 is outside 0..100|apply ../small.png out.png --strength -1"
  "tolerance too low|--tolerance -501 is outside -500..500|apply ../small.y4m out.y4m --tolerance -501"
  "slider not a number|--strength|apply ../small.png out.png --strength much"
  "unknown matrix|--matrix|apply ../small.png out.png --matrix bt2020"
  "unknown option|--blur|apply ../small.png out.png --blur"
  "no output|OUT is required|apply ../small.png"
  "stream to .png|the output of a YUV4MPEG2 input is YUV4MPEG2|apply ../small.y4m out.png"
  "output folder missing|cannot create nowhere/out.png|apply ../small.png nowhere/out.png"
  "missing plug-in|/nowhere/qv_gray.so|--plugin /nowhere/qv_gray.so describe"
  "terminal escape in a header|colour space C444\\x1b]0;owned\\x07 is unknown|apply ../escape.y4m out.y4m"
  "CRLF header|colour space C444\\x0d is unknown|apply ../crlf.y4m out.y4m"
  "slider in hexadecimal|--strength: '0x10' is not a decimal integer|apply ../small.png out.png --strength 0x10"
  "empty slider|--curve: '' is not a decimal integer|apply ../small.png out.png --curve ''"
  "slider with a plus sign|--tolerance: '+5' is not a decimal integer|apply ../small.y4m out.y4m --tolerance +5"
  "PNG to .jpg|out.jpg: qv-gray writes PNG, not jpg|apply ../small.png out.jpg"
  "JPEG to .jpg|out.jpg: qv-gray writes PNG, not jpg|apply ../photo-1.jpg out.jpg"
  "cut JPEG|../cut.jpg: broken or unsupported JPEG|apply ../cut.jpg out.png"
  "stream to .mp4|out.MP4: qv-gray writes YUV4MPEG2, not mp4|apply ../small.y4m out.MP4"
  "output is a folder|cannot write ../folder: Is a directory|apply ../small.y4m ../folder"
  "input is the output|../small.y4m and ../small.y4m are the same file|apply ../small.y4m ../small.y4m --mask"
  "input appended to itself|../small.y4m and standard output are the same file|apply ../small.y4m - >> ../small.y4m"
  "huge frame cut off|frame 1 is truncated (3 of 402653184 bytes)|apply ../huge.y4m out.y4m"
  "huge PNG cut off|../huge.png: broken PNG: the file ends early|apply ../huge.png out.png"
  "two PNGs in one file|../two.png: additional data after the PNG's IEND chunk|apply ../two.png out.png"
  "bytes after a PNG on stdin|standard input: additional data after the PNG's IEND chunk|apply - out.png < ../trailing.png"
  "standard output closed|standard output is closed|apply ../small.y4m - >&-"
  "standard input closed|standard input is closed|apply - out.y4m <&-"
  "describe, output closed|standard output is closed|describe >&-"
  "describe, output full|cannot write standard output: No space left on device|describe > /dev/full"
  "default job, output closed|standard output is closed|--out-dir job >&-"
  "default job, output full|cannot write standard output: No space left on device|--out-dir job > /dev/full"
  "PNG to a full device|cannot write /dev/full: No space left on device|apply ../chart256.png /dev/full"
  "stream to a full device|cannot write /dev/full: No space left on device|apply ../small.y4m /dev/full"
  "stream to a full stdout|cannot write standard output: No space left on device|apply ../small.y4m - > /dev/full"
  "PNG to a full stdout|cannot write standard output: No space left on device|apply ../chart256.png - > /dev/full"
  "PNG to a closed stdout|standard output is closed|apply ../small.png - >&-"
  "chart to a full stdout|cannot write standard output: No space left on device|chart --size 256 -o - > /dev/full"
  "chart to a closed stdout|standard output is closed|chart -o - >&-"
  "threads in hexadecimal|--threads: '0x10' is not a decimal integer|apply ../small.y4m out.y4m --threads 0x10"
  "threads after a space|--threads: ' 8' is not a decimal integer|apply ../small.y4m out.y4m --threads ' 8'"
  "threads with a plus sign|--threads: '+8' is not a decimal integer|apply ../small.y4m out.y4m --threads +8"
  "threads with an exponent|--threads: '1e3' is not a decimal integer|apply ../small.y4m out.y4m --threads 1e3"
  "no threads|--threads 0 is outside 1..1024|apply ../small.y4m out.y4m --threads 0"
  "too many threads|--threads 1025 is outside 1..1024|apply ../small.y4m out.y4m --threads 1025"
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
  ! tr -d '\n' < out/stderr | LC_ALL=C grep -q '[^[:print:]]' || fail "$name: message holds control or non-ASCII bytes"
  leftovers=$(ls out | grep -v -x -e stdout -e stderr)
  [ -z "$leftovers" ] || fail "$name: left $leftovers behind"
done

# ---- JPEG input: djpeg's pixels, turned as the Exif orientation says (a damaged or odd
# Exif segment: as stored), written as 8-bit RGB PNG
for name in photo-{1..8} photo-{1..8}-mm damaged-value-9 damaged-value-0 damaged-long damaged-count damaged-ifd-outside \
            damaged-ifd-in-header damaged-cut-entries damaged-no-tiff damaged-xmp; do
  case "$name" in photo-*) orientation=${name#photo-}; orientation=${orientation%-mm} ;; *) orientation=1 ;; esac
  qv apply "$name.jpg" "$name.png" || { fail "$name: qv-gray apply"; continue; }
  djpeg -pnm -outfile "$name.ppm" "$name.jpg" || fail "$name: djpeg"
  verdict=$(python3 - "$name.ppm" "$orientation" "$ffmpeg" "$name.png" <<'PY'
import subprocess, sys
ppm, orientation, ffmpeg, png = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
data = open(ppm, "rb").read()
fields = data.split(maxsplit=4)
w, h = int(fields[1]), int(fields[2])
raw = fields[4]
rows = [[raw[3 * (y * w + x):3 * (y * w + x) + 3] for x in range(w)] for y in range(h)]
mirror = lambda r: [row[::-1] for row in r]
flip = lambda r: r[::-1]
transpose = lambda r: [list(c) for c in zip(*r)]
turn = {1: lambda r: r, 2: mirror, 3: lambda r: flip(mirror(r)), 4: flip, 5: transpose,
        6: lambda r: mirror(transpose(r)), 7: lambda r: flip(mirror(transpose(r))), 8: lambda r: flip(transpose(r))}
shown = turn[orientation](rows)
expected = b"".join(b"".join(row) for row in shown)
probe = subprocess.run([ffmpeg, "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                       capture_output=True, check=True).stdout
info = subprocess.run(["python3", "-c", "import struct,sys; d=open(sys.argv[1],'rb').read(); print(*struct.unpack('>IIBB', d[16:26]))", png],
                      capture_output=True, text=True).stdout.split()
want = [str(len(shown[0])), str(len(shown)), "8", "2"]
print("ok" if probe == expected and info == want else "header %s, want %s; pixels %s" % (info, want, probe == expected))
PY
)
  [ "$verdict" = ok ] || fail "$name: $verdict"
done
qv apply - stdin-6.png < photo-6.jpg && cmp -s stdin-6.png photo-6.png || fail "JPEG on standard input"
qv apply photo-6.jpg - --mask > mask-6-stdout.png && qv apply photo-6.jpg mask-6.png --mask \
  && cmp -s mask-6.png mask-6-stdout.png || fail "JPEG to a PNG on standard output"

# ---- usage errors: exit status 2 and one line naming the mistake, the nearest real option or
# command, and the help of the command used
usage=(
  "apply ../small.png out.png --maks|unknown option --maks; did you mean --mask? (see qv-gray apply --help)"
  "apply ../small.png out.png --curv 60|unknown option --curv; did you mean --curve? (see qv-gray apply --help)"
  "apply ../small.png out.png --curv=60 --mask|unknown option --curv; did you mean --curve? (see qv-gray apply --help)"
  "apply ../small.y4m out.y4m --no-progres|unknown option --no-progres; did you mean --no-progress? (see qv-gray apply --help)"
  "aply ../small.png out.png|unknown command aply; did you mean apply? (see qv-gray --help)"
  "describ|unknown command describ; did you mean describe? (see qv-gray --help)"
  "--versoin|unknown option --versoin; did you mean --version? (see qv-gray --help)"
  "chart --mask --outptu c.png|unknown option --outptu; did you mean --output? (see qv-gray chart --help)"
  "convert x|unknown command convert (see qv-gray --help)"
  "chart -x|unknown option -x (see qv-gray chart --help)"
  "apply ../small.png out.png --blur|unknown option --blur (see qv-gray apply --help)"
  "describe extra|unexpected argument extra (see qv-gray describe --help)"
  "apply ../small.png out.png more|unexpected argument more (see qv-gray apply --help)"
  "apply ../small.png|OUT is required (see qv-gray apply --help)"
  "apply ../small.png out.png --curve 150|--curve 150 is outside 0..100 (see qv-gray apply --help)"
  "chart --tolerance 501 -o c.png|--tolerance 501 is outside -500..500 (see qv-gray chart --help)"
  "apply ../small.y4m out.y4m --threads 0|--threads 0 is outside 1..1024 (see qv-gray apply --help)"
  "chart --size 0 -o c.png|--size 0 is outside 1..8192 (see qv-gray chart --help)"
  "apply ../small.png out.png --preset maks|--preset: unknown preset 'maks'; did you mean mask? (presets: mask, strict-mask, make-gray, gray-black, check-chart) (see qv-gray apply --help)"
  "chart --preset check-chrat -o c.png|--preset: unknown preset 'check-chrat'; did you mean check-chart? (presets: mask, strict-mask, make-gray, gray-black, check-chart) (see qv-gray chart --help)"
  "apply ../small.png out.png --preset sepia|--preset: unknown preset 'sepia' (presets: mask, strict-mask, make-gray, gray-black, check-chart) (see qv-gray apply --help)"
  "apply ../small.png out.png --preset strict-mask --strength 101|--strength 101 is outside 0..100 (see qv-gray apply --help)"
)
for row in "${usage[@]}"; do
  IFS='|' read -r command expected <<< "$row"
  rm -rf out && mkdir out
  (cd out && eval "\"$qv_gray\" --plugin \"$plugin\" $command" > stdout 2> stderr)
  rc=$?
  [ "$rc" = 2 ] || fail "$command: exit status $rc"
  [ "$(cat out/stderr)" = "qv-gray: $expected" ] || fail "$command: message '$(cat out/stderr)'"
  [ "$(ls out | tr '\n' ' ')" = "stderr stdout " ] && [ ! -s out/stdout ] || fail "$command: left output"
done

# ---- presets: --preset NAME gives the bytes of the options it stands for, written
# out here by hand; options given besides it override its values
presets=(
  "mask|--mask"
  "strict-mask|--mask --strength 30 --tolerance 0"
  "make-gray|--make-gray"
  "gray-black|--gray-black"
  "check-chart|--mask --check-mode"
  "strict-mask --tolerance 5|--mask --strength 30 --tolerance 5"
  "make-gray --gray-black --curve 70|--make-gray --gray-black --curve 70"
)
for row in "${presets[@]}"; do
  IFS='|' read -r preset options <<< "$row"
  for input in small.png small.y4m; do
    ext=${input##*.}
    # shellcheck disable=SC2086
    qv apply "$input" "preset.$ext" --preset $preset && qv apply "$input" "options.$ext" $options \
      && cmp -s "preset.$ext" "options.$ext" || fail "--preset $preset on $input differs from $options"
  done
done
qv chart --size 64 --preset check-chart -o preset-chart.png && qv chart --size 64 --mask -o mask-chart.png \
  && cmp -s preset-chart.png mask-chart.png || fail "chart --preset check-chart differs from chart --mask"
qv apply small.png mask-preset.png --preset mask && ! cmp -s small.png mask-preset.png || fail "--preset mask changed nothing"
qv --help > main-help.txt
for name in mask strict-mask make-gray gray-black check-chart; do
  grep -q "^  $name  " main-help.txt || fail "qv-gray --help does not list the preset $name"
  qv apply --help | grep -q -- "--preset.*$name" || fail "apply --help does not name the preset $name"
  "$qv_gray" --manual | sed 's/\\-/-/g' | grep -qx ".B $name" || fail "the manual page's sections do not list the preset $name"
done
"$qv_gray" --manual | grep -qx '.SH PRESETS' || fail "the manual page's sections have no PRESETS"

# ---- --version: the project's version, on stdout, exit 0
version=$(sed -n 's/^project(qv_gray VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
for args in "--version" "apply --version"; do
  out=$(qv $args 2> stderr.txt); rc=$?
  [ "$rc" = 0 ] && [ "$out" = "qv-gray (qv_gray) $version" ] && [ ! -s stderr.txt ] \
    || fail "$args: exit $rc, '$out', $(cat stderr.txt)"
done

# ---- the help's pipe examples: 4:2:0 H.264, and a frei0r line that shows an effect
qv apply --help > apply-help.txt
grep -q -- "--no-progress" apply-help.txt && grep -q -- "--progress" apply-help.txt || fail "apply --help lacks the progress switch"
grep -q "libx264" apply-help.txt || fail "apply --help has no H.264 example"
! grep "libx264" apply-help.txt | grep -qv -- "-pix_fmt yuv420p" || fail "an H.264 example without -pix_fmt yuv420p"
grep -E "frei0r=qv_gray:filter_params=[^ \"]*\|y" apply-help.txt > /dev/null || fail "the frei0r example ticks no box"
grep -q "multiple of 8" apply-help.txt || fail "the frei0r example does not name widths that are not a multiple of 8"

# ---- - is standard output and standard input for PNG too
qv apply small.png file-mask.png --mask && qv apply small.png - --mask > stdout-mask.png \
  && cmp -s file-mask.png stdout-mask.png || fail "PNG to standard output"
qv apply - - --mask < small.png > both-mask.png && cmp -s file-mask.png both-mask.png \
  || fail "PNG from standard input to standard output"
mkdir charts && (cd charts && qv chart --size 64 --mask -o - > ../chart-stdout.png && qv chart --size 64 --mask -o chart.png \
  && [ "$(ls)" = chart.png ] && cmp -s chart.png ../chart-stdout.png) || fail "chart -o - (charts/ holds $(ls charts))"

# ---- the progress line: --progress and --no-progress over the default (a terminal only)
progress=$(python3 - "$qv_gray" "$plugin" <<'PY'
import os, pty, subprocess, sys
qv, plugin = sys.argv[1:]
def stderr_of(args, terminal):
    if terminal:
        leader, follower = pty.openpty()
        run = subprocess.run([qv, "--plugin", plugin, "apply", "small.y4m", "p.y4m"] + args, stderr=follower)
        os.close(follower)
        text = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            text += chunk
        os.close(leader)
    else:
        run = subprocess.run([qv, "--plugin", plugin, "apply", "small.y4m", "p.y4m"] + args, stderr=subprocess.PIPE)
        text = run.stderr
    return "%d:%s" % (run.returncode, "line" if b"3 frames" in text else "none" if not text else repr(text))
print(" ".join(stderr_of(args, terminal) for terminal in (False, True)
               for args in ([], ["--progress"], ["--no-progress"], ["--no-progress", "--progress"])))
PY
)
[ "$progress" = "0:none 0:line 0:none 0:line 0:line 0:line 0:none 0:line" ] || fail "progress switches: $progress"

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

cmp -s small.y4m small-copy.y4m || fail "a refused output changed the input"

# ---- a PNG followed by an endless stream: read up to IEND and one byte more, then refused
# (the feeding process is still writing; a reader without bound would grow until killed)
endless=$(python3 - "$qv_gray" "$plugin" <<'PY'
import resource, subprocess, sys
qv, plugin = sys.argv[1:]
feeder = subprocess.Popen(["cat", "small.png", "/dev/zero"], stdout=subprocess.PIPE)
try:
    run = subprocess.run([qv, "--plugin", plugin, "apply", "-", "out/endless.png"], stdin=feeder.stdout,
                         stderr=subprocess.PIPE, timeout=600)
    status, message = run.returncode, run.stderr.decode(errors="replace").strip()
except subprocess.TimeoutExpired:
    status, message = "still running after 600 s", ""
feeder.kill()
feeder.wait()
print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024, message)
PY
)
case "$endless" in
  "1 "*" qv-gray: standard input: additional data after the PNG's IEND chunk"*) ;;
  *) fail "a PNG followed by an endless stream: $endless" ;;
esac
[ "$(echo "$endless" | cut -d' ' -f2)" -lt 150 ] 2>/dev/null || fail "a PNG followed by an endless stream: $endless (MB)"
[ ! -e out/endless.png ] || fail "a PNG followed by an endless stream: out/endless.png written"

# ---- a stalled input: once the output has failed, qv-gray ends at once whatever the reader is waiting for
# (two frames come, then nothing; the output is closed after the first: with threads, the reader
# is waiting for the third when writing the second fails)
for threads in 1 2 8; do
  result=$(python3 "$here/stalled_input.py" --frames 2 --read-frames 1 -- \
             "$qv_gray" --plugin "$plugin" apply - - --threads "$threads")
  [ "$result" = "$(printf 'exit 1\nqv-gray: cannot write standard output: Broken pipe')" ] \
    || fail "--threads $threads, output closed while the input stalls: $result"
done

# ---- memory follows the data read: a tiny file that promises a huge picture fails small
for input in huge.y4m huge.png; do
  peak=$(python3 - "$qv_gray" "$plugin" "$input" <<'PY'
import resource, subprocess, sys
qv, plugin, name = sys.argv[1:]
subprocess.run([qv, "--plugin", plugin, "apply", name, "out/x" + name[-4:]], stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)
PY
)
  [ "$peak" -lt 150 ] || fail "$input: $peak MB taken for a file of $(stat -c %s "$input") bytes"
done

# A real frame that does not fit: a message with its size, not a crash (address space
# limits do not work under AddressSanitizer, nor under qemu-user, which reserves the
# emulated program's address space itself and aborts first; so only plain native builds run this).
if [ -z "${QV_UNDER_EMULATOR:-}" ] && ! ldd "$qv_gray" | grep -q libasan && [ "${plugin##*.}" != dll ]; then
  message=$( (ulimit -v 300000
    { printf 'YUV4MPEG2 W8192 H8192 C444\nFRAME\n'; head -c 201326592 /dev/zero; } \
      | "$qv_gray" --plugin "$plugin" apply - out/big.y4m 2>&1 >/dev/null; echo "exit $?") )
  case "$message" in
    *8192x8192*"more memory than is available"*"exit 1") ;;
    *) fail "a frame too large for memory: $message" ;;
  esac
fi

# ---- a PNG on standard input, decimal numbers, the range used named in the header
qv apply - stdin.png --mask < small.png && qv apply small.png file.png --mask && cmp -s stdin.png file.png \
  || fail "PNG on standard input"
qv apply small.png strength010.png --mask --strength 010 && qv apply small.png strength10.png --mask --strength 10 \
  && cmp -s strength010.png strength10.png || fail "--strength 010 is not 10"
sed '1s/XCOLORRANGE=LIMITED/XCOLORRANGE=FULL/' small.y4m > full.y4m
qv apply full.y4m relimited.y4m --range limited || fail "--range limited"
[ "$(head -n 1 relimited.y4m)" = "$header" ] || fail "--range limited header: $(head -n 1 relimited.y4m)"
cmp -s <(tail -n +2 full.y4m) <(tail -n +2 relimited.y4m) || fail "--range limited changed samples with every box off"

# ---- QV_GRAY_CPU naming an unknown flag is refused, with the flag named, before any work
for flags in sse2,bogus -bogus bogus+none; do
  rm -rf out && mkdir out
  QV_GRAY_CPU=$flags "$qv_gray" --plugin "$plugin" apply small.png out/cpu.png 2> out/stderr
  rc=$?
  [ "$rc" = 2 ] || fail "QV_GRAY_CPU=$flags: exit status $rc"
  grep -qF "unknown flag 'bogus'" out/stderr || fail "QV_GRAY_CPU=$flags: message '$(cat out/stderr)'"
  [ ! -e out/cpu.png ] || fail "QV_GRAY_CPU=$flags: wrote a picture"
done
QV_GRAY_CPU=sse2,-avx512 qv apply small.png cpu-known.png --mask || fail "QV_GRAY_CPU with known flags refused"

# ---- SIGINT, SIGTERM and SIGHUP remove the temporary file and end the program as the signal does
mkfifo feed
for sig in INT TERM HUP; do
  rm -rf out && mkdir out && echo old > out/sig.y4m
  env --default-signal=INT,TERM,HUP "$qv_gray" --plugin "$plugin" apply feed out/sig.y4m 2> /dev/null &
  pid=$!
  exec 3<> feed  # read-write: never blocks, even if qv-gray never opens its end
  head -c $(( ${#header} + 1 + frame_bytes )) small.y4m >&3
  for _ in $(seq 6000); do compgen -G "out/sig.y4m.part*" > /dev/null && break; sleep 0.1; done
  compgen -G "out/sig.y4m.part*" > /dev/null || fail "SIG$sig: no temporary file to begin with"
  kill -"$sig" "$pid"
  wait "$pid"
  rc=$?
  exec 3>&-
  [ "$rc" = $(( 128 + $(kill -l "$sig") )) ] || fail "SIG$sig: exit status $rc"
  [ "$(ls out)" = "sig.y4m" ] && [ "$(cat out/sig.y4m)" = old ] || fail "SIG$sig: left $(ls out)"
done

# A picture of several pieces of compressed rows: one thread's single stream and the
# threads' joined pieces read to the same samples in ffmpeg's decoder.
"$ffmpeg" -v error -f lavfi -i "gradients=s=700x900:n=5:seed=3,noise=alls=6:allf=t" -frames:v 1 -pix_fmt rgb48be wide.png
for depth in rgb24 rgb48be; do
  "$ffmpeg" -v error -i wide.png -pix_fmt "$depth" -y "wide-$depth.png"
  qv apply "wide-$depth.png" one.png --make-gray --threads 1 && qv apply "wide-$depth.png" many.png --make-gray --threads 4 ||
    fail "$depth: threads"
  [ "$("$ffmpeg" -v error -i one.png -f rawvideo -pix_fmt "$depth" - | md5sum)" = \
    "$("$ffmpeg" -v error -i many.png -f rawvideo -pix_fmt "$depth" - | md5sum)" ] ||
    fail "$depth: the pieces compressed on threads read differently in ffmpeg"
done
# The emulated CPU's library is mapped only by a process that runs a DLL, never by qv-gray
# itself: its libpng's crc32 is zlib's, not the slower copy that library carries. (The
# loader's lines on standard error start with the process's id; a DLL's own process
# keeps its standard error to itself.)
if [ -z "${QV_UNDER_EMULATOR:-}" ]; then
  LD_DEBUG=files,bindings "$qv_gray" --plugin "$plugin" apply small.png crc.png 2> ld-debug.txt &
  main=$!
  wait "$main" || fail "apply under LD_DEBUG: exit status $?"
  grep -E "^ *$main:.*binding file [^ ]*libpng[^ ]* .* to [^ ]*libz\.so[^ ]* .*symbol \`crc32'" ld-debug.txt > /dev/null ||
    fail "libpng's crc32 is not bound to zlib's"
  grep -E "^ *$main:.*file=[^ ]*libunicorn" ld-debug.txt > /dev/null && fail "qv-gray maps the emulated CPU's library"
  case "$plugin" in
    *.dll) ;;
    *) grep -E "file=[^ ]*libunicorn" ld-debug.txt > /dev/null && fail "a native plug-in's run mapped the emulated CPU's library" ;;
  esac
fi

if [ "$failures" = 0 ]; then echo "qv-gray command line: every check passed"; else exit 1; fi
