#!/usr/bin/python3
"""The GEGL operation's texts as GEGL itself lists them to a program that sets
its locale (as GIMP does): title, description, and each property's label and
tooltip, in English and under LANGUAGE=ja. Needs python3-gi and
gir1.2-gegl-0.4; GEGL_PATH must reach the module.

  gegl_texts.py list                 the texts, as JSON, in this process's locale
  gegl_texts.py check JA_INI         the checks; JA_INI is OBS's ja-JP.ini of
                                     the build, whose Japanese words the
                                     operation must use too (for the title and
                                     each property OBS has a word for)
"""
import json
import os
import re
import subprocess
import sys

OPERATION = "qv:gray-extraction"
JAPANESE = re.compile("[\u3040-\u30ff\u4e00-\u9fff]")


def listing():
    import locale
    locale.setlocale(locale.LC_ALL, "")
    import gi
    gi.require_version("Gegl", "0.4")
    from gi.repository import Gegl
    Gegl.init(None)
    if not Gegl.has_operation(OPERATION):
        raise SystemExit("GEGL has no " + OPERATION)
    return {
        "title": Gegl.Operation.get_key(OPERATION, "title"),
        "description": Gegl.Operation.get_key(OPERATION, "description"),
        "properties": [[p.name, p.nick, p.blurb or ""] for p in Gegl.Operation.list_properties(OPERATION)],
    }


def texts_in(language):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="")
    env.pop("LANGUAGE", None)
    if language:
        env["LANGUAGE"] = language
    out = subprocess.run([sys.executable, __file__, "list"], env=env, check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def obs_key(name):
    return "".join(word.capitalize() for word in name.split("-"))


def check(ini):
    words = dict(re.findall(r'^([A-Za-z]+)="(.*)"$', open(ini, encoding="utf-8").read(), re.M))
    en, ja = texts_in(None), texts_in("ja")
    failures = []
    if ja["title"] != words["GrayExtraction"]:
        failures.append("title under ja: %r, OBS says %r" % (ja["title"], words["GrayExtraction"]))
    if ja["description"] == en["description"] or not JAPANESE.search(ja["description"]):
        failures.append("the description stays English under ja")
    for term in ("Cb", "Cr", "luma", "qv-gray", "bytes", "bit"):
        if re.search(r"\b%s\b" % re.escape(term), en["description"]):
            failures.append("the English description speaks of %r" % term)
    names = [p[0] for p in en["properties"]]
    if names != [p[0] for p in ja["properties"]]:
        failures.append("the properties differ between languages: %s" % names)
    for (name, nick_en, blurb_en), (_, nick_ja, blurb_ja) in zip(en["properties"], ja["properties"]):
        if obs_key(name) in words and nick_ja != words[obs_key(name)]:
            failures.append("%s: label %r under ja, OBS's panel says %r" % (name, nick_ja, words[obs_key(name)]))
        if nick_ja == nick_en or not JAPANESE.search(nick_ja):
            failures.append("%s: label stays English under ja: %r" % (name, nick_ja))
        if blurb_ja == blurb_en or not JAPANESE.search(blurb_ja):
            failures.append("%s: tooltip stays English under ja: %r" % (name, blurb_ja))
    for line in failures:
        print("FAIL: " + line)
    print("ja: %s; %s" % (ja["title"], ", ".join(p[1] for p in ja["properties"])))
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "list":
        json.dump(listing(), sys.stdout, ensure_ascii=False)
    else:
        sys.exit(check(sys.argv[2]))
