#!/usr/bin/env python3
"""PNG fixtures and comparisons for the GEGL operation's tests, decoded here
with zlib alone (no GEGL, no libpng), so neither side of a comparison decodes
its own output.

  png_tool.py make DIR        writes rgb8.png rgba8.png rgb16.png rgba16.png
  png_tool.py same WANT GOT   exit 0 when GOT holds WANT's pixels: same size and
                              channels; samples equal, or GOT 16-bit and WANT
                              8-bit with every GOT sample WANT * 257 (the exact
                              widening), else a message naming the first difference
  png_tool.py check LIST      `same` for every line "LABEL|WANT|GOT" of LIST ("LABEL|!WANT|GOT":
                              GOT must differ), one line per failure; exit 1 if any
  png_tool.py describe FILE   bit depth, colour type and chunk names, one line
"""
import struct
import sys
import zlib

COLOUR_TYPES = {2: 3, 6: 4}  # RGB, RGBA: channels


def chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("not a PNG file")
    at = 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        yield kind.decode("latin-1"), data[at + 8:at + 8 + length]
        at += 12 + length


def decode(path):
    data = open(path, "rb").read()
    idat = b""
    for kind, body in chunks(data):
        if kind == "IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == "IDAT":
            idat += body
    if colour not in COLOUR_TYPES or depth not in (8, 16) or interlace:
        raise SystemExit(f"{path}: colour type {colour}, depth {depth}, interlace {interlace} not handled here")
    channels = COLOUR_TYPES[colour]
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    flat = b"".join(rows)
    samples = list(flat) if depth == 8 else list(struct.unpack(f">{len(flat) // 2}H", flat))
    return width, height, depth, channels, samples


def encode(path, width, height, depth, channels, samples):
    pack = (lambda row: bytes(row)) if depth == 8 else (lambda row: struct.pack(f">{len(row)}H", *row))
    stride = width * channels
    raw = b"".join(b"\0" + pack(samples[y * stride:(y + 1) * stride]) for y in range(height))
    colour = {3: 2, 4: 6}[channels]

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def fixture(width, height, depth, channels):
    """Pixels of every kind the filter tells apart: a third near-neutral (a
    gray base with small offsets, around every threshold), a third of any
    colour, a third dark or bright with some colour; alpha anything."""
    top = (1 << depth) - 1
    state = 12345 + depth * 7 + channels

    def rand(n):
        nonlocal state
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        return (state >> 8) % n

    samples = []
    for _ in range(width * height):
        kind = rand(3)
        if kind == 0:
            base, spread = rand(top + 1), max(1, top // 24)
            rgb = [min(top, max(0, base + rand(2 * spread + 1) - spread)) for _ in range(3)]
        elif kind == 1:
            rgb = [rand(top + 1) for _ in range(3)]
        else:
            base = rand(top // 6) if rand(2) else top - rand(top // 6)
            rgb = [min(top, max(0, base + rand(top // 5) - top // 10)) for _ in range(3)]
        samples += rgb + ([rand(top + 1)] if channels == 4 else [])
    return samples


def difference(want, got):
    """None when got holds want's pixels, else what differs first."""
    try:
        w1, h1, d1, c1, s1 = decode(want)
        w2, h2, d2, c2, s2 = decode(got)
    except (Exception, SystemExit) as e:  # a missing or broken file is a difference too
        return str(e)
    if (w1, h1, c1) != (w2, h2, c2):
        return f"{w2}x{h2} with {c2} channels, expected {w1}x{h1} with {c1}"
    if d1 == d2:
        scale = 1
    elif (d1, d2) == (8, 16):
        scale = 257
    else:
        return f"depth {d2}, expected {d1}"
    for i, (a, b) in enumerate(zip(s1, s2)):
        if a * scale != b:
            p, ch = divmod(i, c1)
            return f"pixel ({p % w1}, {p // w1}) channel {ch}: {b}, expected {a * scale} (depth {d2} against {d1})"
    return None


def main():
    command = sys.argv[1]
    if command == "make":
        out = sys.argv[2]
        width, height = 101, 67  # no multiple of any tile size
        for depth in (8, 16):
            for name, channels in (("rgb", 3), ("rgba", 4)):
                encode(f"{out}/{name}{depth}.png", width, height, depth, channels,
                       fixture(width, height, depth, channels))
    elif command == "same":
        why = difference(sys.argv[2], sys.argv[3])
        if why:
            raise SystemExit(why)
    elif command == "check":
        failures = 0
        for line in open(sys.argv[2]):
            label, want, got = line.rstrip("\n").split("|")
            if want.startswith("!"):
                why = None if difference(want[1:], got) else "the same pixels as " + want[1:]
            else:
                why = difference(want, got)
            if why:
                print(f"FAIL: {label}: {why}")
                failures += 1
        sys.exit(1 if failures else 0)
    elif command == "describe":
        data = open(sys.argv[2], "rb").read()
        names = [kind for kind, _ in chunks(data)]
        depth, colour = data[24], data[25]
        print(f"depth {depth}, colour type {colour}, chunks {' '.join(names)}")
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
