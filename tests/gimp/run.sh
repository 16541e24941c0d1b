#!/usr/bin/env bash
# GIMP 2.10 and the GEGL operation's texts, from an install of the build
# (cmake --install, components gegl and gimp, into a scratch prefix):
# - GIMP's own procedure database lists plug-in-qv-gray-extraction at
#   <Image>/Colors/Gray Extraction..., with its text domain, whose catalogue
#   GIMP's menu reads under LANGUAGE=ja;
# - run from GIMP (headless, under Xvfb, script-fu batch) on 8- and 16-bit RGB
#   and RGBA pictures, it gives the pixels of `qv-gray apply` with the same
#   settings, and as 32-bit float; within a selection, only the selection changes; a value out of
#   range is refused and leaves the picture; its dialog opens titled in
#   Japanese under LANGUAGE=ja, and its OK applies;
# - GEGL lists the operation's title, description, labels and tooltips in
#   Japanese under LANGUAGE=ja, with OBS's Japanese words (gegl_texts.py).
# Usage: run.sh BUILD_DIR (a native build with the GEGL operation, the GIMP
# plug-in and qv-gray)
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
qv_gray=$build/bin/qv-gray
for f in "$build/gegl/qv-gray.so" "$build/gimp/qv-gray-extraction" "$qv_gray"; do
  [ -e "$f" ] || { echo "FAIL: $f is not built" >&2; exit 1; }
done
for p in gimp xvfb-run gettext xdotool; do
  command -v "$p" >/dev/null || { echo "FAIL: $p is missing (scripts/common.sh: QV_GIMP_PACKAGES)" >&2; exit 1; }
done
start=$SECONDS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
png() { python3 "$here/../gegl/png_tool.py" "$@"; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --component gegl >/dev/null
cmake --install "$build" --prefix "$prefix" --component gimp >/dev/null
module=$(find "$prefix" -name qv-gray.so -path '*/gegl-0.4/*')
plugin=$(find "$prefix" -name qv-gray-extraction -type f)
[[ "$plugin" == "$prefix"/lib/gimp/2.0/plug-ins/qv-gray-extraction/qv-gray-extraction ]] ||
  fail "the plug-in is installed as ${plugin#"$prefix"/}, not into GIMP's plug-in folder lib/gimp/2.0/plug-ins"
# GEGL's own modules beside the build's (without an installed qv-gray.so, whose
# types would clash with the build's), for GIMP, its plug-ins and gegl_texts.py.
gegl_modules=$(pkg-config --variable=pluginsdir gegl-0.4)
if [ -e "$gegl_modules/qv-gray.so" ]; then
  mkdir "$work/gegl-modules"
  for f in "$gegl_modules"/*; do [ "${f##*/}" = qv-gray.so ] || ln -s "$f" "$work/gegl-modules/"; done
  gegl_modules=$work/gegl-modules
fi
export GEGL_PATH="$(dirname "$module"):$gegl_modules"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
unset LANGUAGE
export LANG=C.UTF-8 LC_ALL=

# ---- the texts in GEGL, English and Japanese (beside GIMP's run)
/usr/bin/python3 "$here/gegl_texts.py" check "$build/descriptions/files/obs/locale/ja-JP.ini" > "$work/texts.log" 2>&1 &
texts=$!

# ---- GIMP: a fresh profile whose plug-in path adds the installed folder
export GIMP2_DIRECTORY=$work/gimp
mkdir -p "$GIMP2_DIRECTORY"/{brushes,dynamics,fonts,gradients,mypaint-brushes,palettes,patterns,plug-ins,scripts,templates,tool-presets}
# Of GIMP's own plug-ins only those the batch needs (script-fu, the PNG
# loader and saver): GIMP starts each plug-in of a new profile once to query it.
mkdir "$work/gimp-plug-ins"
gimp_plug_ins=$(pkg-config --variable=gimplibdir gimp-2.0)/plug-ins
for p in script-fu file-png; do ln -s "$gimp_plug_ins/$p" "$work/gimp-plug-ins/"; done
echo "(plug-in-path \"$work/gimp-plug-ins:$(dirname "$(dirname "$plugin")")\")" > "$GIMP2_DIRECTORY/gimprc"
cd "$work"
png make .

# name | the plug-in's values (curve strength tolerance non-gray-white make-gray
# gray-black check-mode matrix) | qv-gray apply options | pictures
cases=(
  "mask|50 50 10 1 0 1 0 0|--mask|rgb8 rgba16"
  "gray709|70 40 20 0 1 0 0 1|--curve 70 --strength 40 --tolerance 20 --make-gray --matrix bt709|rgba8 rgb16"
  "everything|55 65 150 1 1 1 1 1|--curve 55 --strength 65 --tolerance 150 --non-gray-white --make-gray --gray-black --check-mode --matrix bt709|rgb8 rgba16"
  "black-widest|100 100 500 0 0 1 0 0|--curve 100 --strength 100 --tolerance 500 --gray-black|rgba8"
)
# Properties the procedure has beyond those above take 0 (off, the first entry).
cat > batch.scm <<'EOF_SCM'
(define (write-file name value)
  (let ((port (open-output-file name))) (display value port) (newline port) (close-output-port port)))
(define (padded values)
  (let ((wanted (- (caddr (cddddr (gimp-procedural-db-proc-info "plug-in-qv-gray-extraction"))) 3)))
    (let loop ((v values) (n wanted))
      (cond ((<= n 0) '()) ((null? v) (cons 0 (loop '() (- n 1)))) (else (cons (car v) (loop (cdr v) (- n 1))))))))
(define (filter-file in out values selection . precision)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE in in)))
         (drawable (car (gimp-image-get-active-drawable image)))
         (status (begin
                   (if (pair? precision) (gimp-image-convert-precision image (car precision)))
                   (if selection (apply gimp-image-select-rectangle (cons image (cons CHANNEL-OP-REPLACE selection))))
                   (catch "refused"
                     (apply plug-in-qv-gray-extraction
                            (cons RUN-NONINTERACTIVE (cons image (cons drawable (padded values)))))
                     "applied"))))
    (write-file (string-append out ".status") status)
    (file-png-save2 RUN-NONINTERACTIVE image drawable out out 0 9 0 0 0 0 0 0 1)
    (gimp-image-delete image)))
(write-file "menu.txt" (cadr (gimp-plugins-query "Gray Extraction")))
EOF_SCM
: > checks.txt
for entry in "${cases[@]}"; do
  IFS='|' read -r name values options pictures <<<"$entry"
  for pic in $pictures; do
    echo "(filter-file \"$pic.png\" \"$name-$pic.gimp.png\" '($values) #f)" >> batch.scm
    # shellcheck disable=SC2086  # the table's words are separate arguments
    "$qv_gray" apply "$pic.png" "$name-$pic.qv.png" $options
    echo "$name on $pic in GIMP|$name-$pic.qv.png|$name-$pic.gimp.png" >> checks.txt
  done
done
# A selection (x y width height); a slider out of range.
selection="12 9 40 30"
echo "(filter-file \"rgba8.png\" \"selection-rgba8.gimp.png\" '(55 65 150 1 1 1 1 1) '($selection))" >> batch.scm
echo "(filter-file \"rgb16.png\" \"refused-rgb16.gimp.png\" '(101 50 10 1 0 1 0 0) #f)" >> batch.scm
# A 16-bit picture turned into GIMP's 32-bit float (perceptual) precision,
# exactly: judged at 16 bits, it comes out as the 16-bit picture does.
echo "(filter-file \"rgba16.png\" \"float-rgba16.gimp.png\" '(55 65 150 1 1 1 1 1) #f PRECISION-FLOAT-GAMMA)" >> batch.scm
echo "everything on rgba16 as 32-bit float in GIMP|everything-rgba16.qv.png|float-rgba16.gimp.png" >> checks.txt
echo "the refused value leaves the picture|rgb16.png|refused-rgb16.gimp.png" >> checks.txt
# Last, the dialog (GIMP under LANGUAGE=ja), closed with OK by dialog.sh: its
# values are the defaults (no earlier dialog), so the picture passes unchanged.
cat >> batch.scm <<'EOF_SCM'
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "rgba16.png" "rgba16.png")))
       (drawable (car (gimp-image-get-active-drawable image))))
  (write-file "dialog-rgba16.gimp.png.status"
              (catch "refused" (apply plug-in-qv-gray-extraction
                                      (cons RUN-INTERACTIVE (cons image (cons drawable (padded '())))))
                               "applied"))
  (file-png-save2 RUN-NONINTERACTIVE image drawable "dialog-rgba16.gimp.png" "dialog-rgba16.gimp.png" 0 9 0 0 0 0 0 0 1))
(gimp-quit 0)
EOF_SCM
echo "the dialog's OK with its defaults leaves the picture|rgba16.png|dialog-rgba16.gimp.png" >> checks.txt
cat > dialog.sh <<'EOF_SH'
# Runs GIMP's batch and answers the dialog: its window's name into dialog.txt, then OK (Return).
gimp -i -d -f -b - < batch.scm > gimp.log 2>&1 &
gimp=$!
window=
while kill -0 "$gimp" 2>/dev/null && [ -z "$window" ]; do
  window=$(xdotool search --name '^(灰色抽出|Gray Extraction)$' 2>/dev/null | head -1)
  sleep 1
done
if [ -n "$window" ]; then
  xdotool getwindowname "$window" > dialog.txt
  sleep 3  # the preview's first drawing
  xdotool windowactivate --sync "$window" key --window "$window" Return 2>/dev/null ||
    xdotool key --window "$window" Return
fi
wait "$gimp"
EOF_SH
# timeout: only against a dialog left open, which would keep GIMP waiting
LANGUAGE=ja timeout 1200 xvfb-run -a bash dialog.sh || fail "gimp exited with $?: $(tail -5 gimp.log)"
[ "$(cat dialog.txt 2>/dev/null)" = 灰色抽出 ] || fail "the dialog under LANGUAGE=ja: '$(cat dialog.txt 2>/dev/null)', not 灰色抽出"

# The menu entry as GIMP's procedure database has it, and its label through the
# text domain and folder the plug-in registered (pluginrc), as GIMP's menus
# translate it.
grep -qxF '(<Image>/Colors/Gray Extraction...)' menu.txt 2>/dev/null ||
  fail "GIMP lists no <Image>/Colors/Gray Extraction...: $(cat menu.txt 2>/dev/null)"
locale_def=$(grep -o '(locale-def "qv-gray-gegl" "[^"]*")' "$GIMP2_DIRECTORY/pluginrc" || true)
locale_dir=$(sed 's/^(locale-def "[^"]*" "//; s/")$//' <<<"$locale_def")
if [ -z "$locale_def" ]; then
  fail "the plug-in registered no text domain qv-gray-gegl: $(grep -A1 qv-gray-extraction "$GIMP2_DIRECTORY/pluginrc" | head -3)"
else
  label=$(grep -o '"_Gray Extraction\.\.\."' "$GIMP2_DIRECTORY/pluginrc" | head -1 | tr -d '"')
  translated=$(LANGUAGE=ja TEXTDOMAINDIR=$locale_dir gettext -d qv-gray-gegl "$label")
  [ "$translated" = "灰色抽出(_G)..." ] || fail "under ja GIMP's menu shows '$translated' for '$label'"
fi

wait "$texts" || fail "the operation's texts (below)"
cat texts.log
for f in *.gimp.png.status; do
  want=applied
  [[ "$f" == refused-* ]] && want=refused
  [ "$(cat "$f")" = "$want" ] || fail "${f%.status}: $(cat "$f"), not $want"
done
png check checks.txt || fail "pixels differ from qv-gray apply (above)"
# Within the selection the filtered pixels, outside it the picture as it was.
"$qv_gray" apply rgba8.png selection-rgba8.qv.png --curve 55 --strength 65 --tolerance 150 --non-gray-white \
  --make-gray --gray-black --check-mode --matrix bt709
python3 - "$here/../gegl" $selection <<'EOF_PY' || fail "the selection (above)"
import sys
sys.path.insert(0, sys.argv[1])
from png_tool import decode
x0, y0, w, h = map(int, sys.argv[2:6])
before, after, got = (decode(f) for f in ("rgba8.png", "selection-rgba8.qv.png", "selection-rgba8.gimp.png"))
width, height, channels = got[0], got[1], got[3]
def at(picture, x, y):
    i = (y * width + x) * channels
    return picture[4][i:i + channels]
inside = changed = 0
for y in range(height):
    for x in range(width):
        within = x0 <= x < x0 + w and y0 <= y < y0 + h
        want = at(after if within else before, x, y)
        if at(got, x, y) != want:
            raise SystemExit("FAIL: pixel (%d, %d) %s: %s, expected %s" % (x, y, "inside" if within else "outside",
                                                                          at(got, x, y), want))
        changed += within and at(before, x, y) != want
print("selection: %d pixels changed inside, none outside" % changed)
if not changed:
    raise SystemExit("FAIL: nothing changed inside the selection")
EOF_PY

((failures == 0)) || { grep -i -E 'error|warning|critical' gimp.log | head -20 >&2; echo "$failures failure(s)" >&2; exit 1; }
echo "ok: GIMP lists Colors → Gray Extraction... (灰色抽出 under ja); $(wc -l < checks.txt) pictures from GIMP as" \
     "qv-gray makes them, a selection, a refused value; the operation's texts in Japanese ($((SECONDS - start)) s)"
