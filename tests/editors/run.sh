#!/usr/bin/env bash
# The frei0r plug-in in Kdenlive's and Shotcut's own panels, headless, from a
# `cmake --install` of the build into a temporary prefix:
# - Kdenlive (under xvfb-run, its description installed for a test user)
#   opens a project in its format with the effect (curve keyframed, two boxes
#   on) and saves it; the saved filter must carry all eight parameters, the
#   sliders in the keyframe form of the description; it is rendered with melt
#   and with kdenlive_render and compared byte for byte with `qv-gray apply`.
# - Shotcut, started from a tree that mirrors the install (Shotcut reads its
#   filters from <bin>/../share/shotcut/qml/filters), lists the filter, shows
#   its panel with the project's values and no QML error, and saves the
#   project; melt renders it and the frames are compared as above.
# Usage: run.sh BUILD_DIR (a release build with qv-gray and the plug-in)
set -euo pipefail
build=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/../..")
here=$source_dir/tests/editors
qv_gray=$build/bin/qv-gray
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
ff() { ffmpeg -nostdin -v error -y "$@"; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --component frei0r >/dev/null
export FREI0R_PATH=$prefix/lib/frei0r-1
for f in share/kdenlive/effects/frei0r_qv_gray.xml share/kdenlive/effects/frei0r_qv_gray_presets.xml \
         share/shotcut/qml/filters/qv_gray/meta.qml \
         share/shotcut/qml/filters/qv_gray/ui.qml lib/frei0r-1/qv_gray.so; do
  [ -f "$prefix/$f" ] || fail "cmake --install did not install $f"
done

# The picture: testsrc2, opaque (both editors composite the track over black).
ff -f lavfi -i testsrc2=s=64x48 -frames:v 1 -vf format=rgba "$work/picture.png"
# expect NAME FRAMES.rgba INDEX [qv-gray apply options]: frame INDEX equals qv-gray's result
expect() {
  local name=$1 frames=$2 index=$3; shift 3
  "$qv_gray" apply "$work/picture.png" "$work/$name.png" "$@"
  ff -i "$work/$name.png" -f rawvideo -pix_fmt rgba "$work/$name.rgba"
  tail -c +$((index * 64 * 48 * 4 + 1)) "$frames" | head -c $((64 * 48 * 4)) > "$work/$name.actual.rgba"
  cmp -s "$work/$name.rgba" "$work/$name.actual.rgba" || fail "$name: differs from qv-gray apply $*"
  echo "ok: $name"
}
# melt_render PROJECT OUT.rgba: frames 0 and 1 at the picture's own size
melt_render() {
  melt -silent -quiet "$1" out=1 -consumer "avformat:$2" f=rawvideo pix_fmt=rgba width=64 height=48 \
    rescale=none real_time=0 2>/dev/null
  [ "$(stat -c %s "$2")" = $((2 * 64 * 48 * 4)) ] || fail "melt rendered $(stat -c %s "$2") bytes of $1"
}
# A fresh user for each editor: HOME, XDG folders, TMPDIR (Kdenlive keeps its
# crash marker there).
fresh_user() {
  export HOME=$work/$1-home
  export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
  export XDG_RUNTIME_DIR=$HOME/run TMPDIR=$HOME/tmp
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

echo "== Kdenlive"
fresh_user kdenlive
mkdir -p "$XDG_DATA_HOME/kdenlive/effects"
cp "$prefix/share/kdenlive/effects/frei0r_qv_gray.xml" "$prefix/share/kdenlive/effects/frei0r_qv_gray_presets.xml" \
  "$XDG_DATA_HOME/kdenlive/effects/"
# An installed description stays out of Kdenlive's sight: its system folders
# become a mirror of /usr/share without it.
if [ -e /usr/share/kdenlive/effects/frei0r_qv_gray.xml ]; then
  share=$work/share
  mkdir -p "$share/kdenlive/effects"
  for d in /usr/share/*; do [ "${d##*/}" = kdenlive ] || ln -s "$d" "$share/"; done
  for d in /usr/share/kdenlive/*; do [ "${d##*/}" = effects ] || ln -s "$d" "$share/kdenlive/"; done
  for f in /usr/share/kdenlive/effects/*; do
    case ${f##*/} in frei0r_qv_gray.xml | frei0r_qv_gray_presets.xml) ;; *) ln -s "$f" "$share/kdenlive/effects/" ;; esac
  done
  export XDG_DATA_DIRS=$share
fi
mkdir "$work/k"
cp "$work/picture.png" "$work/k/"
sed "s|@ROOT@|$work/k|" "$here/kdenlive_project.kdenlive" > "$work/k/project.kdenlive"
# Kdenlive opens the project; its main window's D-Bus actions save it.
cat > "$work/kdenlive.sh" <<'EOF'
set -u
kdenlive "$1" > "$2" 2>&1 &
pid=$!
save() {
  dbus-send --session --print-reply --dest="org.kde.kdenlive-$pid" /kdenlive/MainWindow_1 \
    org.kde.KMainWindow.activateAction string:file_save >/dev/null 2>&1 || return 1
  sleep 1
  grep -q '<property name="7">' "$3"
}
# Saved only once the project and its effect are loaded (Kdenlive may crash
# when asked to save a project it is still opening).
for ((i = 0; i < 1200; i++)); do
  grep -q '^END parsing of  "frei0r.qv_gray' "$2" && break
  kill -0 "$pid" 2>/dev/null || exit 1
  sleep 0.5
done
sleep 3
status=1
for ((i = 0; i < 600; i++)); do
  if save "$@"; then status=0; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $status
EOF
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session bash "$work/kdenlive.sh" "$work/k/project.kdenlive" \
  "$work/kdenlive.log" "$work/k/project.kdenlive" 2>/dev/null || {
  tail -20 "$work/kdenlive.log" >&2; fail "Kdenlive did not save the project with the effect"; }
# Kdenlive logs each parameter it read into the effect and their number; it
# names the plug-in otherwise only if something is wrong ("plugin not
# available", an invalid dependency, ...).
grep -q 'END parsing of  "frei0r.qv_gray" . Number of found parameters 8$' "$work/kdenlive.log" ||
  fail "Kdenlive's log does not show the effect parsed with 8 parameters"
if grep 'qv_gray' "$work/kdenlive.log" | grep -v -e '^"frei0r.qv_gray" : Setting parameter  "[0-7]"  to ' \
    -e '^XML parsing of  "frei0r.qv_gray" . found 8 parameters$' -e '^END parsing of  "frei0r.qv_gray" '; then
  fail "Kdenlive's log complains about the effect"
fi
echo "ok: Kdenlive parsed the effect with all eight parameters"
# The saved filter, property by property.
python3 - "$work/k/project.kdenlive" <<'EOF' || fail "Kdenlive's saved project"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
filters = [f for f in root.iter("filter") if f.findtext("property[@name='mlt_service']") == "frei0r.qv_gray"]
if len(filters) != 1:
    sys.exit(f"{len(filters)} qv_gray filters in the saved project")
props = {p.get("name"): p.text for p in filters[0].findall("property")}
# Kdenlive writes what it read through the description: every parameter, the
# sliders it did not touch in their keyframe form, the keyframed curve as it
# was (without the description it saves only the properties the project had).
# A keyframe's position is a frame number or a time, as Kdenlive chooses.
import re
at0, at1 = "(?:0|00:00:00\\.000)", "(?:1|00:00:00\\.040)"
want = {"kdenlive_id": "frei0r.qv_gray", "0": f"{at0}=0\\.1;{at1}=0\\.9", "1": f"{at0}=0\\.5",
        "2": f"{at0}=0\\.51", "3": "1", "4": "0", "5": "1", "6": "0", "7": "0"}
wrong = {k: (props.get(k), v) for k, v in want.items() if not re.fullmatch(v, props.get(k) or "")}
if wrong:
    sys.exit(f"saved (got, expected): {wrong}")
print("ok: Kdenlive saved the effect with all eight parameters")
EOF
melt_render "$work/k/project.kdenlive" "$work/kdenlive-melt.rgba"
expect kdenlive-melt-0 "$work/kdenlive-melt.rgba" 0 --mask --curve 10
expect kdenlive-melt-1 "$work/kdenlive-melt.rgba" 1 --mask --curve 90
# kdenlive_render takes the consumer from the playlist, as Kdenlive's render
# dialog writes it (and deletes the playlist when done).
sed "s|</mlt>|<consumer in=\"0\" out=\"1\" mlt_service=\"avformat\" target=\"$work/kdenlive-render.rgba\" f=\"rawvideo\" pix_fmt=\"rgba\" width=\"64\" height=\"48\" rescale=\"none\" real_time=\"-1\"/></mlt>|" \
  "$work/k/project.kdenlive" > "$work/k/render.mlt"
QT_QPA_PLATFORM=offscreen kdenlive_render "$(command -v melt)" "$work/k/render.mlt" "$work/kdenlive-render.rgba" \
  > "$work/kdenlive-render.log" 2>&1 || { cat "$work/kdenlive-render.log" >&2; fail "kdenlive_render"; }
expect kdenlive-render-0 "$work/kdenlive-render.rgba" 0 --mask --curve 10
expect kdenlive-render-1 "$work/kdenlive-render.rgba" 1 --mask --curve 90

echo "== Kdenlive: the presets"
# The presets are effects of their own (frei0r_qv_gray_presets.xml): a project
# with each on a frame of its own, naming only the effect, not a value. Kdenlive
# fills in the preset's values from its description when it opens the
# project; what it saves renders as qv-gray --preset does.
fresh_user kdenlive-presets
mkdir -p "$XDG_DATA_HOME/kdenlive/effects" "$work/kp"
cp "$prefix/share/kdenlive/effects/frei0r_qv_gray.xml" "$prefix/share/kdenlive/effects/frei0r_qv_gray_presets.xml" \
  "$XDG_DATA_HOME/kdenlive/effects/"
cp "$work/picture.png" "$work/kp/"
mapfile -t preset_ids < <(grep -o 'id="frei0r\.qv_gray_[a-z_]*"' "$prefix/share/kdenlive/effects/frei0r_qv_gray_presets.xml" |
  sed 's/^id="//; s/"$//')
[ "${#preset_ids[@]}" -ge 4 ] || fail "Kdenlive's presets file has ${#preset_ids[@]} effects"
python3 - "$here/kdenlive_project.kdenlive" "$work/kp" "${preset_ids[@]}" <<'PY' || fail "making the presets project"
import re, sys
source, folder, ids = open(sys.argv[1], encoding="utf-8").read(), sys.argv[2], sys.argv[3:]
entries = "".join(
    f'  <entry producer="producer1" in="00:00:00.000" out="00:00:00.000">\n'
    f'   <property name="kdenlive:id">2</property>\n'
    f'   <filter id="filter{i}">\n'
    f'    <property name="mlt_service">frei0r.qv_gray</property>\n'
    f'    <property name="kdenlive_id">{effect}</property>\n'
    f'   </filter>\n'
    f'  </entry>\n' for i, effect in enumerate(ids))
project, n = re.subn(r'(<playlist id="playlist0">\n).*?( </playlist>)', lambda m: m.group(1) + entries + m.group(2),
                     source, flags=re.S)
if n != 1:
    sys.exit("no playlist0 in the project")
open(folder + "/project.kdenlive", "w", encoding="utf-8").write(project.replace("@ROOT@", folder))
PY
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session bash "$work/kdenlive.sh" "$work/kp/project.kdenlive" \
  "$work/kdenlive-presets.log" "$work/kp/project.kdenlive" 2>/dev/null || {
  tail -20 "$work/kdenlive-presets.log" >&2; fail "Kdenlive did not save the project with the presets"; }
for id in "${preset_ids[@]}"; do
  grep -q "^END parsing of  \"$id\" . Number of found parameters 8$" "$work/kdenlive-presets.log" ||
    fail "Kdenlive's log does not show $id parsed with 8 parameters"
done
echo "ok: Kdenlive parsed the presets ${preset_ids[*]}"
# Each filter as Kdenlive saved it, on the picture in a project of the
# picture's size (Shotcut's project, its filter's values replaced).
python3 - "$work/kp/project.kdenlive" "$here/shotcut_project.mlt" "$work/kp" <<'PY' > "$work/kdenlive-presets.txt" ||
import re, sys, xml.etree.ElementTree as ET
saved, template, folder = sys.argv[1:4]
text = open(template, encoding="utf-8").read()
for f in ET.parse(saved).getroot().iter("filter"):
    props = {p.get("name"): p.text or "" for p in f.findall("property")}
    effect = props.get("kdenlive_id", "")
    if not effect.startswith("frei0r.qv_gray_"):
        continue
    name = effect[len("frei0r.qv_gray_"):].replace("_", "-")
    filtered = text
    for key in map(str, range(8)):
        filtered, n = re.subn(rf'(<property name="{key}">)[^<]*(</property>)', rf"\g<1>{props[key]}\g<2>", filtered)
        if n != 1:
            sys.exit(f"no property {key} in the template")
    open(f"{folder}/{name}.mlt", "w", encoding="utf-8").write(filtered)
    print(name)
PY
  fail "Kdenlive's saved presets: $(cat "$work/kdenlive-presets.txt")"
[ "$(wc -l < "$work/kdenlive-presets.txt")" = "${#preset_ids[@]}" ] || fail "Kdenlive saved $(cat "$work/kdenlive-presets.txt")"
while read -r name; do
  melt_render "$work/kp/$name.mlt" "$work/kdenlive-preset-$name.rgba"
  expect "kdenlive-preset-$name" "$work/kdenlive-preset-$name.rgba" 0 --preset "$name"
done < "$work/kdenlive-presets.txt"

echo "== Shotcut"
# The install mirrored: Shotcut's binary (copied: Qt finds its own folder
# through /proc/self/exe, which a symlink would lead back to /usr/bin), its
# shared files linked, and the filter from the prefix among its own.
tree=$work/shotcut-tree
mkdir -p "$tree/bin" "$tree/share/shotcut/qml/filters"
cp "$(command -v shotcut)" "$tree/bin/"
for d in /usr/share/shotcut/*; do [ "${d##*/}" = qml ] || ln -s "$d" "$tree/share/shotcut/"; done
for d in /usr/share/shotcut/qml/*; do [ "${d##*/}" = filters ] || ln -s "$d" "$tree/share/shotcut/qml/"; done
# (an installed qv_gray among Shotcut's filters stays out: the tree holds the build's)
for d in /usr/share/shotcut/qml/filters/*; do [ "${d##*/}" = qv_gray ] || ln -s "$d" "$tree/share/shotcut/qml/filters/"; done
ln -s "$prefix/share/shotcut/qml/filters/qv_gray" "$tree/share/shotcut/qml/filters/"
mkdir "$work/s"
cp "$work/picture.png" "$here/shotcut_project.mlt" "$work/s/"
cat > "$work/shotcut.sh" <<'EOF'
set -u
tree=$1 project=$2 log=$3
"$tree/bin/shotcut" "$project" > "$log" 2>&1 &
pid=$!
trap 'kill -KILL $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
logged() { grep -q "$1" "$log"; }
step() { for ((i = 0; i < $1 * 2; i++)); do logged "$2" && return 0; sleep 0.5; done; echo "no '$2' in the log" >&2; exit 1; }
step 600 'MainWindow::open> "'
# Fit the timeline, select the clip, show the Filters tab, select the filter
# (Shotcut's default layout on a fresh user at this screen size); again if
# Shotcut was not ready for the clicks.
for ((try = 0; try < 20; try++)); do
  sleep 3
  xdotool mousemove 933 454 click 1 sleep 1 mousemove 165 570 click 1 sleep 1 mousemove 103 397 click 1 sleep 2 \
    mousemove 135 148 click 1
  for ((i = 0; i < 20; i++)); do logged 'Gray extraction panel:' && break 2; sleep 0.5; done
done
step 1 'Gray extraction panel:'
cp "$project" "$project.before"
xdotool key ctrl+s
for ((i = 0; i < 600; i++)); do cmp -s "$project" "$project.before" || exit 0; sleep 0.5; done
echo "Shotcut did not save the project" >&2
exit 1
EOF
fresh_user shotcut
xvfb-run -a -s "-screen 0 1920x1440x24" bash "$work/shotcut.sh" "$tree" "$work/s/shotcut_project.mlt" \
  "$work/shotcut.log" 2>"$work/shotcut.err" || {
  grep -E 'qv_gray|Gray extraction|MainWindow::open|showStatusMessage' "$work/shotcut.log" >&2
  fail "Shotcut: $(grep -v 'fd limit' "$work/shotcut.err")"; }
grep -q 'added filter "Gray extraction"' "$work/shotcut.log" || fail "Shotcut did not list the filter"
echo "ok: Shotcut lists Gray extraction"
# No QML error from the filter's files, while listed or shown.
if grep -E 'Warning|Error|Critical' "$work/shotcut.log" | grep 'qv_gray'; then fail "QML errors in the filter"; fi
# The panel shows the project's values in the filter's units: curve 30,
# strength 20 (its first keyframe), tolerance -30, make gray and BT.709 on.
grep -q 'Gray extraction panel: 30 20 -30 0 1 0 0 1$' "$work/shotcut.log" ||
  fail "the panel shows $(grep -o 'Gray extraction panel:.*' "$work/shotcut.log" | head -1)"
echo "ok: Shotcut's panel loaded with the project's values"
grep -q 'shotcut:filter">qv_gray<' "$work/s/shotcut_project.mlt" || fail "Shotcut saved the project without the filter"
melt_render "$work/s/shotcut_project.mlt" "$work/shotcut-melt.rgba"
expect shotcut-melt-0 "$work/shotcut-melt.rgba" 0 --curve 30 --strength 20 --tolerance -30 --make-gray --matrix bt709
expect shotcut-melt-1 "$work/shotcut-melt.rgba" 1 --curve 30 --strength 80 --tolerance -30 --make-gray --matrix bt709

# The presets, as Shotcut lists them: its panel saved each into Shotcut's
# presets folder for the filter (as Shotcut's own filters ship theirs), left
# the project's values as they were (above), and each, loaded into the
# project's filter (whose BT.709 is on, which presets leave alone), renders as
# qv-gray --preset does.
presets_dir=$XDG_DATA_HOME/Meltytech/Shotcut/presets/qv_gray
python3 - "$presets_dir" "$work/s/shotcut_project.mlt" "$work/sp" <<'PY' > "$work/shotcut-presets.txt" ||
import os, re, sys, urllib.parse
folder, project, out = sys.argv[1:4]
want = {"Two-level mask": "mask", "Two-level mask, strict": "strict-mask", "Neutral grays": "make-gray",
        "Gray to black": "gray-black", "Check chart": "check-chart"}
listed = {urllib.parse.unquote(f): f for f in os.listdir(folder)} if os.path.isdir(folder) else {}
missing = sorted(set(want) - set(listed))
if missing:
    sys.exit(f"Shotcut's presets for the filter lack {missing}; it has {sorted(listed)}")
os.makedirs(out, exist_ok=True)
text = open(project, encoding="utf-8").read()
for title, name in want.items():
    # MLT's YAML: properties named 0, 1, ... in order are written as a sequence
    # (- 0.5), which it reads back under the same names; others as 0: 0.5.
    saved = open(os.path.join(folder, listed[title]), encoding="utf-8").read()
    items = re.findall(r"""^- +['"]?([^'"\n]*?)['"]? *$""", saved, re.M)
    values = {str(i): v for i, v in enumerate(items)} if items else dict(
        re.findall(r"""^['"]?(\d+)['"]? *: *['"]?([^'"\n]*?)['"]? *$""", saved, re.M))
    if sorted(values) != [str(i) for i in range(7)]:
        sys.exit(f"preset {title}: properties {sorted(values)} in {saved!r}")
    filtered = text
    for key, value in values.items():
        filtered, n = re.subn(rf'(<property name="{key}">)[^<]*(</property>)', rf"\g<1>{value}\g<2>", filtered)
        if n != 1:
            sys.exit(f"the project has no property {key}")
    open(os.path.join(out, name + ".mlt"), "w", encoding="utf-8").write(filtered)
    print(name)
PY
  fail "Shotcut's presets: $(cat "$work/shotcut-presets.txt")"
cp "$work/picture.png" "$work/sp/"
while read -r name; do
  melt_render "$work/sp/$name.mlt" "$work/shotcut-preset-$name.rgba"
  expect "shotcut-preset-$name" "$work/shotcut-preset-$name.rgba" 0 --preset "$name" --matrix bt709
done < "$work/shotcut-presets.txt"

# In Japanese, Shotcut lists the filter by its Japanese name.
fresh_user shotcut-ja
cat > "$work/shotcut-ja.sh" <<'EOF'
"$1/bin/shotcut" > "$2" 2>&1 &
pid=$!
for ((i = 0; i < 1200; i++)); do grep -q 'added filter "灰色抽出"' "$2" && break; sleep 0.5; done
kill -KILL $pid; wait $pid 2>/dev/null
grep -q 'added filter "灰色抽出"' "$2"
EOF
LANG=ja_JP.UTF-8 xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/shotcut-ja.sh" "$tree" "$work/shotcut-ja.log" 2>/dev/null ||
  fail "Shotcut in Japanese did not list 灰色抽出"
echo "ok: Shotcut in Japanese lists 灰色抽出"
