#!/usr/bin/env bash
# Adding a slider is one row in the parameter table: a build of its own
# (BUILD_DIR, default build/extra-slider) with QV_TEST_EXTRA_SLIDER, which
# appends the row "extra test" (試験, -20 .. 80, default 30) to the sliders,
# and nothing else; then every face must show the new slider:
# - the frei0r plug-in's parameter info (a ninth parameter, a double);
# - the native plug-in's table as qv-gray describe prints it, qv-gray's
#   --extra-test option driving it through the plug-in, and its range checked;
# - the manual page's options;
# - Kdenlive's effect and Shotcut's filter for the frei0r plug-in;
# - the OBS filter's properties and both locale files;
# - the GEGL operation's properties as `gegl --info` shows them;
# - the page's controls (the JSON the page reads).
# Usage: run.sh [BUILD_DIR]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$source_dir/build/extra-slider}
start=$SECONDS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v gegl >/dev/null || fail "the gegl command is missing (Debian: gegl)"

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TEST_EXTRA_SLIDER=ON \
  -DQV_BUILD_WEB=OFF -DQV_BUILD_EMULATOR=OFF -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${QV_JOBS:-3}" --target qv_descriptions_files qv_gray qv-gray qv_gray_frei0r qv_gray_gegl \
  qv_gray_obs qv_man_page qv_obs_properties >/dev/null
files=$build/descriptions/files

python3 - "$build" "$files" <<'PY' || fail "a face lacks the new slider"
import ctypes, json, re, subprocess, sys, xml.etree.ElementTree as ET
from pathlib import Path

build, files = Path(sys.argv[1]), Path(sys.argv[2])
problems = []
def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        problems.append(what)

# frei0r: the published eight keep their indices, the new slider comes ninth.
class PluginInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("author", ctypes.c_char_p), ("plugin_type", ctypes.c_int),
                ("color_model", ctypes.c_int), ("frei0r_version", ctypes.c_int), ("major_version", ctypes.c_int),
                ("minor_version", ctypes.c_int), ("num_params", ctypes.c_int), ("explanation", ctypes.c_char_p)]
class ParamInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int), ("explanation", ctypes.c_char_p)]
lib = ctypes.CDLL(str(build / "frei0r/qv_gray.so"))
lib.f0r_init()
info = PluginInfo()
lib.f0r_get_plugin_info(ctypes.byref(info))
params = []
for i in range(info.num_params):
    p = ParamInfo()
    lib.f0r_get_param_info(ctypes.byref(p), i)
    params.append((p.name.decode(), p.type, p.explanation.decode()))
check(info.num_params == 9 and params[8][:2] == ("extra test", 1) and params[2][0] == "tolerance"
      and params[7][0] == "BT.709", f"frei0r: parameter 8 is the new slider, a double ({params})")

# qv-gray: the plug-in's table, the option, the option through the plug-in, its range.
# qv-gray loads the native plug-in built beside it.
run = lambda *args: subprocess.run([str(build / "bin/qv-gray"), *args], capture_output=True, text=True)
describe = run("describe").stdout
check(re.search(r"^sliders: +4\n(.*\n){3}  試験 \(extra test\)  default 30, range -20 \.\. 80$", describe, re.M) is not None,
      "qv-gray describe: the plug-in's table has the slider")
check("--extra-test INT" in run("chart", "--help").stdout and "--extra-test INT" in run("apply", "--help").stdout,
      "qv-gray chart/apply --help: --extra-test")
chart = run("chart", "--extra-test", "-20", "--size", "16", "-o", str(build / "extra-chart.png"))
check(chart.returncode == 0, f"qv-gray chart --extra-test -20 drives the plug-in ({chart.stderr.strip()})")
outside = run("chart", "--extra-test", "81", "--size", "16", "-o", str(build / "extra-chart.png"))
check(outside.returncode == 2 and "--extra-test 81 is outside -20..80" in outside.stderr,
      f"qv-gray chart --extra-test 81 is refused ({outside.stderr.strip()})")
man = (build / "qv-gray.1").read_text(encoding="utf-8")
check('.BI "\\-\\-extra\\-test " "INT"' in man and "A slider only the descriptions test adds" in man,
      "the manual page: --extra-test")

# Kdenlive and Shotcut.
effect = ET.parse(files / "kdenlive/frei0r_qv_gray.xml").getroot()
p8 = effect.find("parameter[@name='8']")
check(p8 is not None and p8.get("type") == "animated" and (p8.get("min"), p8.get("max"), p8.get("factor"), p8.get("default"))
      == ("0", "100", "100", "0.5") and p8.findtext("name") == "Extra test + 20 (試験 + 20)",
      "Kdenlive: parameter 8, 0..100 shown, default 0.5, labelled with its shift")
meta = (files / "shotcut/qv_gray/meta.qml").read_text(encoding="utf-8")
ui = (files / "shotcut/qv_gray/ui.qml").read_text(encoding="utf-8")
check("simpleProperties: ['0', '1', '2', '8']" in meta and "name: japanese ? '試験' : 'Extra test'" in meta,
      "Shotcut meta.qml: the slider keyframable")
check('{"property": "8", "lo": -20, "hi": 80, "def": 30}' in ui and "root.text('Extra test', '試験')" in ui
      and "id: extraTestSlider" in ui and 'readonly property var boxes: ["3", "4", "5", "6", "7"]' in ui
      and "middleValues: [0.5, 0.5, 0.51, 0.5]" in ui, "Shotcut ui.qml: the slider, its label, range and default")

# OBS: the module's properties and their texts.
props = subprocess.run([str(build / "tests/qv_obs_properties")], capture_output=True, text=True, check=True).stdout
check("extra_test ExtraTest -20 80 30" in props.splitlines(), "OBS: the property extra_test, -20 .. 80, default 30")
en = (files / "obs/locale/en-US.ini").read_text(encoding="utf-8")
ja = (files / "obs/locale/ja-JP.ini").read_text(encoding="utf-8")
staged = (build / "obs-stage/data/locale/ja-JP.ini").read_text(encoding="utf-8")
check('ExtraTest="Extra test"' in en and 'ExtraTest="試験"' in ja and staged == ja, "OBS locale: ExtraTest in both files")
check(all('ExtraTestTip="A slider only the descriptions test adds"' in t for t in (en, ja)),
      "OBS locale: ExtraTest's tooltip in both files")

# The page's controls.
rows = json.loads((files / "web/parameters.json").read_text(encoding="utf-8"))
check([r["name"] for r in rows if r["kind"] == "slider"] == ["curve", "strength", "tolerance", "extra test"]
      and rows[3]["label"] == "試験" and (rows[3]["min"], rows[3]["max"], rows[3]["default"]) == (-20, 80, 30),
      "the page's controls: the fourth slider")

# GEGL: the property list gegl --info shows.
import os, shutil, tempfile
with tempfile.TemporaryDirectory() as home:
    plugins = Path(home) / "gegl-0.4/plug-ins"
    plugins.mkdir(parents=True)
    shutil.copy(build / "gegl/qv-gray.so", plugins)
    env = {k: v for k, v in os.environ.items() if not k.startswith("GEGL_")}
    env["XDG_DATA_HOME"] = home
    gegl = subprocess.run(["gegl", "--info", "qv:gray-extraction"], capture_output=True, env=env).stdout
gegl = gegl.decode("utf-8", "replace")
text = re.sub(r"\s+", " ", gegl)
check(re.search(r"tolerance \[gint\] .* extra-test \[gint\] A slider only the descriptions test adds\. \(default: 30\) "
                r"non-gray-white \[gboolean\]", text) is not None, "GEGL: the property extra-test after tolerance")
sys.exit(1 if problems else 0)
PY
echo "ok: every face shows the new slider ($((SECONDS - start)) s)"
