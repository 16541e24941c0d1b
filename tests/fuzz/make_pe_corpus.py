#!/usr/bin/env python3
"""Writes the committed seed corpus of the PE reader's fuzzer (tests/fuzz/pe_corpus/):
small 32-bit DLLs, one well-formed and the rest each with one hostile trait.
The fuzzer is also seeded with the real qv_gray.dll by scripts/test."""
import os
import struct
import sys

BASE = 0x00400000
SECTION_RVA = 0x1000


def pe(data, exports=(0, 0), imports=(0, 0), relocations=(0, 0), entry=0, sections=None, image_size=None):
    """A PE32 i386 DLL with one section (.data at RVA 0x1000 holding data) unless sections are given
    as (name, rva, virtual size, raw bytes, flags)."""
    if sections is None:
        sections = [(b".data", SECTION_RVA, len(data), data, 0xE0000060)]
    raw_at = 0x400
    table = []
    body = b""
    for name, rva, vsize, raw, flags in sections:
        raw = raw + b"\0" * (-len(raw) % 0x200)
        table.append(struct.pack("<8sIIIIIIHHI", name, vsize, rva, len(raw), raw_at + len(body), 0, 0, 0, 0, flags))
        body += raw
    end = max(rva + max(vsize, 1) for _, rva, vsize, _, _ in sections)
    size = image_size or (end + 0xFFF) // 0x1000 * 0x1000
    dirs = [exports, imports, (0, 0), (0, 0), (0, 0), relocations] + [(0, 0)] * 10
    optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 2, 0, 0, 0, 0, entry, 0, 0, BASE, 0x1000, 0x200,
                           4, 0, 0, 0, 4, 0, 0, size, 0x400, 0, 2, 0x140, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += b"".join(struct.pack("<II", *d) for d in dirs)
    header = b"MZ" + b"\0" * 0x3A + struct.pack("<I", 0x80) + b"\0" * 0x40
    header += b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, len(sections), 0, 0, 0, len(optional), 0x2102) + optional
    header += b"".join(table)
    return header + b"\0" * (0x400 - len(header)) + body


class Data:
    """Section contents addressed by RVA."""

    def __init__(self, size):
        self.b = bytearray(size)

    def put(self, rva, fmt, *values):
        struct.pack_into(fmt, self.b, rva - SECTION_RVA, *values)

    def string(self, rva, s):
        self.b[rva - SECTION_RVA:rva - SECTION_RVA + len(s) + 1] = s + b"\0"


def well_formed():
    d = Data(0x800)
    code = 0x1600
    d.b[code - SECTION_RVA:code - SECTION_RVA + 8] = bytes([0xB8, 1, 0, 0, 0, 0xC2, 12, 0])  # entry: return TRUE
    d.b[code + 0x10 - SECTION_RVA:code + 0x16 - SECTION_RVA] = bytes([0xA1, 0, 0x17, 0x40, 0, 0xC3])  # mov eax, [abs]
    d.put(0x1700, "<I", BASE + 0x1700)
    # Exports: GetFilterTable at ordinal 1.
    d.put(0x1000, "<IIIIIIIIII", 0, 0, 0, 0x1080, 1, 1, 1, 0x1040, 0x1048, 0x1050)
    d.put(0x1040, "<I", code + 0x10)
    d.put(0x1048, "<I", 0x1060)
    d.put(0x1050, "<H", 0)
    d.string(0x1060, b"GetFilterTable")
    d.string(0x1080, b"qv_gray.dll")
    # Imports: MSVCRT.dll memset.
    d.put(0x1100, "<IIIII", 0x1140, 0, 0, 0x1160, 0x1180)
    d.put(0x1140, "<I", 0x11A0)
    d.put(0x1180, "<I", 0x11A0)
    d.string(0x1160, b"MSVCRT.dll")
    d.string(0x11A2, b"memset")
    # Relocations: the operand of the mov and the pointer it reads.
    d.put(0x1400, "<IIHH", 0x1000, 12, 0x3000 | 0x612, 0x3000 | 0x700)
    return pe(bytes(d.b), exports=(0x1000, 0x40), imports=(0x1100, 40), relocations=(0x1400, 12), entry=code)


def imports_multiplied():
    # 450 descriptors share one lookup table of 100 entries: 45000 imports from 10 KB.
    d = Data(0x2800)
    d.put(0x1000, "<" + "I" * 100, *([0x1200] * 100))
    d.string(0x1202, b"f")
    d.string(0x1210, b"a.dll")
    for i in range(450):
        d.put(0x1400 + 20 * i, "<IIIII", 0x1000, 0, 0, 0x1210, 0x1000)
    return pe(bytes(d.b), imports=(0x1400, 20 * 451))


def exports_aliased():
    # 1800 functions, of which the first is used, and 1800 names all for it: each name after the first is an alias.
    n = 1800
    functions, names, ordinals = 0x1100, 0x1100 + 4 * n, 0x1100 + 8 * n
    d = Data(0x200 + 10 * n)
    d.put(0x1000, "<IIIIIIIIII", 0, 0, 0, 0x1030, 1, n, n, functions, names, ordinals)
    d.put(functions, "<I", 0x1050)
    d.string(0x1030, b"x.dll")
    d.string(0x1050, b"f")
    for i in range(n):
        d.put(names + 4 * i, "<I", 0x1050)
    return pe(bytes(d.b), exports=(0x1000, 0x40))


def sections_overlapping():
    a = b"\x90" * 0x200
    return pe(b"", sections=[(b".text", 0x1000, 0x800, a, 0x60000020), (b"\x1b[2J\x01", 0x1400, 0x200, a, 0xC0000040)])


def relocation(entries):
    d = Data(0x400)
    d.put(0x1100, "<II" + "H" * len(entries), 0x1000, 8 + 2 * len(entries), *entries)
    return pe(bytes(d.b), relocations=(0x1100, 8 + 2 * len(entries)), image_size=0x2000)


def import_named_with_control_bytes():
    d = Data(0x400)
    d.put(0x1000, "<IIIII", 0x1040, 0, 0, 0x1060, 0x1080)
    d.put(0x1040, "<I", 0x10A0)
    d.put(0x1080, "<I", 0x10A0)
    d.string(0x1060, b"MSVCRT.dll")
    d.string(0x10A2, b"Be\x1b[31m\nep\xff")
    return pe(bytes(d.b), imports=(0x1000, 40))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "pe_corpus")
    os.makedirs(out, exist_ok=True)
    good = well_formed()
    files = {
        "well-formed": good,
        "cut-after-headers": good[:0x300],
        "imports-multiplied": imports_multiplied(),
        "exports-aliased": exports_aliased(),
        "sections-overlapping": sections_overlapping(),
        "relocation-in-last-word": relocation([0x3FFC, 0]),
        "relocation-past-the-end": relocation([0x3FFE, 0]),
        "relocation-highadj": relocation([0x4100, 0x1234]),
        "import-named-with-control-bytes": import_named_with_control_bytes(),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
