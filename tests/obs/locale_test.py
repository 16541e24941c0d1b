#!/usr/bin/env python3
"""The OBS filter's texts (en-US.ini, ja-JP.ini, made by the build) against the filter's table.

OBS shows each property under the text its locale file gives for the key.
en-US.ini and ja-JP.ini restate the filter's name and its slider and check
box labels; this compares them with the table as `qv-gray describe` prints it
(the Japanese converted from the DLL table's CP932), so that neither file can
drift: every label has one key, the English text naming the parameter and the
Japanese one equal to the table's, and both files have the same keys. Every
property (each label, the matrix and the key) has a tooltip under its key and
"Tip" in both languages, and the American English file spells as American
English does. It also feeds the check one fault at a time and expects each
found.

Usage: locale_test.py QV_GRAY NATIVE_PLUGIN LOCALE_DIR
"""
import re
import subprocess
import sys
from pathlib import Path


def describe(qv_gray, native_plugin):
    """The filter's (japanese, english) name and its labels [(japanese, english)]."""
    out = subprocess.run([qv_gray, "--plugin", native_plugin, "describe"], check=True, capture_output=True,
                         text=True).stdout
    name = re.search(r"^name: +qv(\S+) \(([^)]+)\)$", out, re.M)
    labels = re.findall(r"^  (\S+) \(([^)]+)\)  default", out, re.M)
    if not name or len(labels) != 7:
        raise SystemExit(f"unexpected qv-gray describe output:\n{out}")
    return (name.group(1), name.group(2)), labels


def parse(text):
    """KEY="value" lines as a dict; None when a line is neither that nor blank."""
    entries = {}
    for line in text.splitlines():
        if not line.strip():
            continue
        m = re.fullmatch(r'([A-Za-z][A-Za-z0-9]*)="([^"]*)"', line)
        if not m or m.group(1) in entries:
            return None
        entries[m.group(1)] = m.group(2)
    return entries


def problems(english_text, japanese_text, name, labels):
    english, japanese = parse(english_text), parse(japanese_text)
    if english is None or japanese is None:
        return ["a line is not KEY=\"value\", or a key is given twice"]
    found = []
    if set(english) != set(japanese):
        found.append(f"keys only in one file: {sorted(set(english) ^ set(japanese))}")
    properties = ["Matrix", "KeyMode"]
    for ja, en in [name] + labels:
        keys = [k for k, v in english.items() if v.lower() == en.lower()]
        if len(keys) != 1:
            found.append(f"{len(keys)} en-US keys read {en!r}")
        elif japanese.get(keys[0]) != ja:
            found.append(f"ja-JP {keys[0]} is {japanese.get(keys[0])!r}, the table says {ja!r}")
        elif (ja, en) != name:
            properties.append(keys[0])
    for key in properties:
        for language, texts in (("en-US", english), ("ja-JP", japanese)):
            if len(texts.get(key + "Tip", "")) < 10:
                found.append(f"{language} has no tooltip {key}Tip")
        if japanese.get(key + "Tip") == english.get(key + "Tip"):
            found.append(f"ja-JP {key}Tip is the English one")
    british = [k for k, v in english.items() if re.search(r"colour|grey", v, re.I)]
    if british:
        found.append(f"en-US spells British English in {british}")
    return found


def line_of(text, key):
    return next(line for line in text.splitlines() if line.startswith(key + "="))


def main():
    qv_gray, native_plugin, locale = sys.argv[1:4]
    name, labels = describe(qv_gray, native_plugin)
    english = (Path(locale) / "en-US.ini").read_text(encoding="utf-8")
    japanese = (Path(locale) / "ja-JP.ini").read_text(encoding="utf-8")
    failed = False
    for p in problems(english, japanese, name, labels):
        print(f"FAIL: {p}")
        failed = True
    # Each fault must be found: (what, file, text, replacement).
    first_ja, first_en = labels[0]
    faults = [
        ("a Japanese label changed", "ja", f'"{first_ja}"', f'"{first_ja}x"'),
        ("a key only in ja-JP", "ja", f'"{labels[4][0]}"\n', '"x"\nUnused="x"\n'),
        ("an English label naming nothing", "en", f'"{first_en.capitalize()}"', '"Bend"'),
        ("the name changed", "ja", f'"{name[0]}"', '"x"'),
        ("a slider's tooltip only in en-US", "ja", "CurveTip=", "CurveHint="),
        ("the key's tooltip missing", "en", "KeyModeTip=", "KeyModeHint="),
        ("a tooltip left in English in ja-JP", "ja", line_of(japanese, "CheckModeTip"),
         line_of(english, "CheckModeTip")),
        ("British spelling in en-US", "en", '="Color matrix"', '="Colour matrix"'),
    ]
    for what, which, old, new in faults:
        texts = {"en": english, "ja": japanese}
        if texts[which].count(old) != 1:
            print(f"FAIL: fault {what!r}: {old!r} is not in the {which} file once")
            failed = True
            continue
        texts[which] = texts[which].replace(old, new)
        if not problems(texts["en"], texts["ja"], name, labels):
            print(f"FAIL: fault {what!r} went unnoticed")
            failed = True
    if failed:
        sys.exit(1)
    print(f"ok: the OBS texts name the filter and its {len(labels)} labels as the table does")


if __name__ == "__main__":
    main()
