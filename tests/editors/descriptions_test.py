#!/usr/bin/env python3
"""The editors' descriptions of the frei0r plug-in against the plug-in itself.

Kdenlive's effect (kdenlive/frei0r_qv_gray.xml) and Shotcut's filter
(shotcut/qv_gray/meta.qml, ui.qml), as the build makes them, each restate the plug-in's
parameters: their indices, types, the sliders' ranges and defaults, the
labels. This compares them with what the plug-in reports through
f0r_get_plugin_info, f0r_get_param_info and a new instance's
f0r_get_param_value, and with the filter's own table as `qv-gray describe`
prints it, so that none of the three can change alone. It also feeds the
checker descriptions with one fault each and expects every fault found.

Usage: descriptions_test.py PLUGIN.so QV_GRAY NATIVE_PLUGIN DESCRIPTIONS_DIR
"""
import ctypes
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

F0R_PARAM_BOOL, F0R_PARAM_DOUBLE = 0, 1


class PluginInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("author", ctypes.c_char_p), ("plugin_type", ctypes.c_int),
                ("color_model", ctypes.c_int), ("frei0r_version", ctypes.c_int), ("major_version", ctypes.c_int),
                ("minor_version", ctypes.c_int), ("num_params", ctypes.c_int), ("explanation", ctypes.c_char_p)]


class ParamInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int), ("explanation", ctypes.c_char_p)]


def plugin_facts(path):
    """The plug-in's name and, per index, (name, type, default double)."""
    lib = ctypes.CDLL(str(path))
    lib.f0r_construct.restype = ctypes.c_void_p
    lib.f0r_construct.argtypes = [ctypes.c_uint, ctypes.c_uint]
    lib.f0r_get_param_value.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
    lib.f0r_destruct.argtypes = [ctypes.c_void_p]
    lib.f0r_init()
    info = PluginInfo()
    lib.f0r_get_plugin_info(ctypes.byref(info))
    instance = lib.f0r_construct(16, 16)
    params = []
    for i in range(info.num_params):
        p = ParamInfo()
        lib.f0r_get_param_info(ctypes.byref(p), i)
        value = ctypes.c_double(float("nan"))
        lib.f0r_get_param_value(instance, ctypes.byref(value), i)
        params.append((p.name.decode(), p.type, value.value))
    lib.f0r_destruct(instance)
    return info.name.decode(), params


def describe_facts(qv_gray, native_plugin):
    """The filter's sliders [(japanese, english, default, lo, hi)] and boxes [(japanese, english)]."""
    out = subprocess.run([qv_gray, "--plugin", native_plugin, "describe"], check=True, capture_output=True,
                         text=True).stdout
    sliders = [(m[0], m[1], int(m[2]), int(m[3]), int(m[4]))
               for m in re.findall(r"^  (\S+) \(([^)]+)\)  default (-?\d+), range (-?\d+) \.\. (-?\d+)$", out, re.M)]
    boxes = re.findall(r"^  (\S+) \(([^)]+)\)  default off$", out, re.M)
    if len(sliders) != 3 or len(boxes) != 4:
        raise SystemExit(f"unexpected qv-gray describe output:\n{out}")
    return sliders, boxes


def expected_parameters(plugin, describe):
    """What every description must say, per plug-in index, from the two sources."""
    _, params = plugin
    sliders, boxes = describe
    rows = []
    for i, (name, kind, default) in enumerate(params):
        row = {"index": i, "name": name, "bool": kind == F0R_PARAM_BOOL, "default": default}
        if i < len(sliders):
            ja, en, slider_default, lo, hi = sliders[i]
            row.update(ja=ja, en=en, slider_default=slider_default, lo=lo, hi=hi)
        elif i - len(sliders) < len(boxes):
            row.update(ja=boxes[i - len(sliders)][0], en=boxes[i - len(sliders)][1])
        rows.append(row)
    return rows


def label_matches(label, row, shift=""):
    """An English label naming the plug-in's parameter, with the filter's Japanese one beside it."""
    m = re.fullmatch(r"(.+?)(?: \((.+)\))?", label)
    english, japanese = m.group(1), m.group(2)
    if english.lower() != row["name"].lower() + shift.lower():
        return False
    if "ja" in row:
        return japanese == row["ja"] + shift and row["en"] == row["name"]
    return japanese is None


def check_kdenlive(text, plugin, rows):
    problems = []
    effect = ET.fromstring(text)
    tag = f"frei0r.{plugin[0]}"
    if effect.get("tag") != tag or effect.get("id") != tag:
        problems.append(f"kdenlive: tag/id {effect.get('tag')}/{effect.get('id')}, not {tag}")
    # Kdenlive 22.12 cuts a title of 13 characters in its effect stack ("Gray
    # e…action"), and its info pane shows about four lines of 40 characters
    # without wrapping them, the effect's id added after the last (so the
    # description ends its own line); it names the filter as other faces do.
    name, description = effect.findtext("name") or "", effect.findtext("description") or ""
    lines = description.split("\n")
    if not 0 < len(name) <= 11 or "gray" not in name.lower():
        problems.append(f"kdenlive: name {name!r}, not a short one with gray in it")
    if (not description.startswith("Gray extraction (灰色抽出)") or len(lines) > 4 or lines[-1]
            or max(map(len, lines)) > 36):
        problems.append(f"kdenlive: description {description!r}, not up to three lines of 36 naming the filter")
    params = effect.findall("parameter")
    if [p.get("name") for p in params] != [str(r["index"]) for r in rows]:
        problems.append(f"kdenlive: parameters {[p.get('name') for p in params]}, not the plug-in's indices")
        return problems
    for p, r in zip(params, rows):
        where = f"kdenlive: parameter {r['index']} ({r['name']})"
        label = p.findtext("name") or ""
        if r["bool"]:
            if p.get("type") != "bool" or float(p.get("default", "nan")) != r["default"]:
                problems.append(f"{where}: type {p.get('type')} default {p.get('default')}")
            if not label_matches(label, r):
                problems.append(f"{where}: label {label!r}")
            continue
        # Kdenlive shows value * factor from min to max, and keeps value = shown / factor.
        factor, lo, hi = (float(p.get(a, "nan")) for a in ("factor", "min", "max"))
        span = r["hi"] - r["lo"]
        if p.get("type") != "animated":
            problems.append(f"{where}: type {p.get('type')}, not animated (keyframes)")
        if (factor, lo, hi) != (span, 0, span):
            problems.append(f"{where}: min {lo} max {hi} factor {factor}, not 0 {span} {span}")
        default = float(p.get("default", "nan"))
        if default != r["default"] or round(default * span) + r["lo"] != r["slider_default"]:
            problems.append(f"{where}: default {p.get('default')}, the plug-in's is {r['default']}")
        shift = f" + {-r['lo']}" if r["lo"] else ""
        if not label_matches(label, r, shift):
            problems.append(f"{where}: label {label!r}")
    return problems


def check_shotcut(meta, ui, plugin, rows):
    problems = []
    if f"mlt_service: 'frei0r.{plugin[0]}'" not in meta or "'Gray extraction'" not in meta:
        problems.append("shotcut meta.qml: mlt_service or name")
    doubles = [str(r["index"]) for r in rows if not r["bool"]]
    bools = [str(r["index"]) for r in rows if r["bool"]]
    keyframed = re.findall(r"property: '(\d+)'\s+isCurve: true\s+minimum: 0\s+maximum: 1\s", meta)
    simple = re.search(r"simpleProperties: \[([^\]]*)\]", meta)
    if keyframed != doubles or not simple or re.findall(r"'(\d+)'", simple.group(1)) != doubles:
        problems.append(f"shotcut meta.qml: keyframed parameters {keyframed}, not {doubles} as 0..1")
    sliders = [(m[0], int(m[1]), int(m[2]), int(m[3])) for m in
               re.findall(r'\{"property": "(\d+)", "lo": (-?\d+), "hi": (-?\d+), "def": (-?\d+)\}', ui)]
    want = [(str(r["index"]), r["lo"], r["hi"], r["slider_default"]) for r in rows if not r["bool"]]
    if sliders != want:
        problems.append(f"shotcut ui.qml: sliders {sliders}, not {want}")
    for r in rows:
        if not r["bool"] and r["default"] != (r["slider_default"] - r["lo"]) / (r["hi"] - r["lo"]):
            problems.append(f"shotcut ui.qml: the plug-in's default {r['default']} is not slider {r['slider_default']}")
    box_list = re.search(r"readonly property var boxes: \[([^\]]*)\]", ui)
    if not box_list or re.findall(r'"(\d+)"', box_list.group(1)) != bools:
        problems.append(f"shotcut ui.qml: boxes, not {bools}")
    defaults = re.search(r"middleValues: \[([^\]]*)\]", ui)
    if not defaults or [float(v) for v in defaults.group(1).split(",")] != [r["default"] for r in rows if not r["bool"]]:
        problems.append("shotcut ui.qml: keyframe defaults differ from the plug-in's")
    labels = re.findall(r"root\.text\('([^']+)', '([^']+)'\)", ui)
    for r in rows:
        if "ja" in r and (r["en"].capitalize(), r["ja"]) not in labels:
            problems.append(f"shotcut ui.qml: no label {r['en'].capitalize()!r} / {r['ja']!r}")
        if "en" in r and r["en"] != r["name"]:
            problems.append(f"the filter's label {r['en']} is not the plug-in's name {r['name']}")
    return problems


def check_all(kdenlive, meta, ui, plugin, rows):
    return check_kdenlive(kdenlive, plugin, rows) + check_shotcut(meta, ui, plugin, rows)


# One fault each, as someone changing one side only would make it.
MUTATIONS = [
    ("kdenlive tolerance default", "kdenlive", 'name="2" default="0.51"', 'name="2" default="0.52"'),
    ("kdenlive curve range", "kdenlive", 'name="0" default="0.5" min="0" max="100" factor="100"',
     'name="0" default="0.5" min="0" max="1000" factor="1000"'),
    ("kdenlive tolerance shown without its shift", "kdenlive", "Tolerance + 500 (許容 + 500)", "Tolerance (許容)"),
    ("kdenlive boxes swapped", "kdenlive", "<name>Make gray (灰色化)</name>", "<name>Gray black (灰色部分黒)</name>"),
    ("kdenlive slider not keyframable", "kdenlive", 'type="animated" name="1"', 'type="constant" name="1"'),
    ("kdenlive wrong service", "kdenlive", 'tag="frei0r.qv_gray"', 'tag="frei0r.qv_grey"'),
    ("kdenlive title cut", "kdenlive", "<name>Gray finder</name>", "<name>Gray extraction</name>"),
    ("kdenlive description cut", "kdenlive", "parts;\ntick", "parts; tick"),
    ("kdenlive description's last line shared with the id", "kdenlive", "decolour.\n</description>", "decolour.</description>"),
    ("shotcut tolerance range", "ui", '"lo": -500, "hi": 500', '"lo": -100, "hi": 100'),
    ("shotcut strength default", "ui", '{"property": "1", "lo": 0, "hi": 100, "def": 50}',
     '{"property": "1", "lo": 0, "hi": 100, "def": 40}'),
    ("shotcut keyframe default", "ui", "middleValues: [0.5, 0.5, 0.51]", "middleValues: [0.5, 0.5, 0.5]"),
    ("shotcut boxes shifted", "ui", '["3", "4", "5", "6", "7"]', '["2", "3", "4", "5", "6"]'),
    ("shotcut japanese label", "ui", "'灰色部分黒'", "'灰色部分'"),
    ("shotcut keyframes in the filter's units", "meta", "property: '2'\n                isCurve: true\n                minimum: 0\n                maximum: 1",
     "property: '2'\n                isCurve: true\n                minimum: -500\n                maximum: 500"),
    ("shotcut wrong service", "meta", "mlt_service: 'frei0r.qv_gray'", "mlt_service: 'frei0r.qvgray'"),
]


def main():
    plugin_path, qv_gray, native_plugin, source = sys.argv[1:5]
    source = Path(source)
    plugin = plugin_facts(plugin_path)
    rows = expected_parameters(plugin, describe_facts(qv_gray, native_plugin))
    if len(rows) != 8 or [r["bool"] for r in rows] != [False] * 3 + [True] * 5:
        raise SystemExit(f"the plug-in reports {[(r['name'], r['bool']) for r in rows]}")
    files = {
        "kdenlive": (source / "kdenlive/frei0r_qv_gray.xml").read_text(encoding="utf-8"),
        "meta": (source / "shotcut/qv_gray/meta.qml").read_text(encoding="utf-8"),
        "ui": (source / "shotcut/qv_gray/ui.qml").read_text(encoding="utf-8"),
    }
    failed = False
    problems = check_all(files["kdenlive"], files["meta"], files["ui"], plugin, rows)
    for p in problems:
        print(f"FAIL: {p}")
        failed = True
    if not problems:
        print("ok: the Kdenlive and Shotcut descriptions agree with the plug-in and qv-gray describe")
    for label, which, old, new in MUTATIONS:
        if files[which].count(old) != 1:
            print(f"FAIL: mutation {label}: {old!r} is not in the {which} file once")
            failed = True
            continue
        changed = dict(files, **{which: files[which].replace(old, new)})
        if not check_all(changed["kdenlive"], changed["meta"], changed["ui"], plugin, rows):
            print(f"FAIL: mutation {label}: not found")
            failed = True
        else:
            print(f"ok: mutation {label} found")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
