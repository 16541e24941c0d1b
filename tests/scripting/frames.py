#!/usr/bin/env python3
"""Frames for the VapourSynth and AviSynth+ plug-ins' tests, and their
comparisons with qv-gray's output (PNG decoded with zlib alone, through
tests/gegl/png_tool.py).

Streams are YUV4MPEG2 with 4:4:4 planes (C444, C444pN); an XQVRGB tag says the
three planes are R', G', B' instead of Y', Cb, Cr.

  frames.py make OUT BITS W H FRAMES [rgb|full]  a stream of generated frames
                                             (full: Y'CbCr tagged XCOLORRANGE=FULL)
  frames.py topng STREAM PREFIX              each frame of an XQVRGB stream as PREFIX-N.png
  frames.py same STREAM_WANT STREAM_GOT      the same frames (headers apart), or a
                                             message naming the first difference
  frames.py same-png PREFIX GOT FORMAT       every PREFIX-N.png equals frame N of GOT:
                                             FORMAT "stream" (an XQVRGB stream) or
                                             "gbr W H BITS" (vspipe's raw R'G'B': planes G, B, R)
  frames.py check LIST                       every line of LIST: "same|WANT|GOT",
                                             "differ|WANT|GOT" (GOT must not be WANT's frames)
                                             or "same-png|PREFIX|GOT|FORMAT"; one line per
                                             failure, exit 1 if any
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gegl"))
import png_tool  # noqa: E402


def read_stream(path):
    data = open(path, "rb").read()
    end = data.index(b"\n")
    tags = data[:end].split()
    if tags[0] != b"YUV4MPEG2":
        raise SystemExit(f"{path}: not a YUV4MPEG2 stream")
    width = height = 0
    bits, rgb = 8, False
    for t in tags[1:]:
        if t[:1] == b"W":
            width = int(t[1:])
        elif t[:1] == b"H":
            height = int(t[1:])
        elif t[:1] == b"C":
            bits = int(t[5:]) if t[4:5] == b"p" else 8
        elif t == b"XQVRGB":
            rgb = True
    size = width * height * 3 * (2 if bits > 8 else 1)
    frames, at = [], end + 1
    while at < len(data):
        line_end = data.index(b"\n", at)
        if not data[at:line_end].startswith(b"FRAME"):
            raise SystemExit(f"{path}: no FRAME line at byte {at}")
        frames.append(data[line_end + 1:line_end + 1 + size])
        at = line_end + 1 + size
        if len(frames[-1]) != size:
            raise SystemExit(f"{path}: frame {len(frames)} is cut short")
    return width, height, bits, rgb, frames


def planes_of(frame, width, height, bits):
    """The three planes of a frame as lists of samples."""
    n = width * height
    if bits > 8:
        s = struct.unpack(f"<{3 * n}H", frame)
    else:
        s = list(frame)
    return [list(s[p * n:(p + 1) * n]) for p in range(3)]


def pack(samples, bits):
    return bytes(samples) if bits == 8 else struct.pack(f"<{len(samples)}H", *samples)


def make(out, bits, width, height, count, rgb, full=False):
    """Pixels of every kind the filter tells apart, in a new order in each
    frame: Y'CbCr a third with neutral chroma, a third near-neutral (around
    every threshold), a third anything (footroom and headroom included);
    R'G'B' as the GEGL tests' pictures (gray, near-gray, anything)."""
    top = (1 << bits) - 1
    neutral = 1 << (bits - 1)
    header = f"YUV4MPEG2 W{width} H{height} F25:1 Ip A1:1 C444" + (f"p{bits}" if bits > 8 else "")
    header += " XQVRGB\n" if rgb else " XCOLORRANGE=FULL\n" if full else "\n"
    state = 777 + bits

    def rand(n):
        nonlocal state
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        return (state >> 8) % n

    with open(out, "wb") as f:
        f.write(header.encode())
        for frame in range(count):
            planes = [[], [], []]
            if rgb:
                for _ in range(width * height):
                    kind = rand(3)
                    if kind == 0:
                        base = rand(top + 1)
                        values = [base, base, base]
                    elif kind == 1:
                        base, spread = rand(top + 1), max(1, top // 24)
                        values = [min(top, max(0, base + rand(2 * spread + 1) - spread)) for _ in range(3)]
                    else:
                        values = [rand(top + 1) for _ in range(3)]
                    for p in range(3):
                        planes[p].append(values[p])
            else:
                spread = max(2, top // 12)
                for _ in range(width * height):
                    kind = rand(3)
                    y = rand(top + 1)
                    if kind == 0:
                        cb = cr = neutral
                    elif kind == 1:
                        cb = neutral + rand(2 * spread + 1) - spread
                        cr = neutral + rand(2 * spread + 1) - spread
                    else:
                        cb, cr = rand(top + 1), rand(top + 1)
                    planes[0].append(y)
                    planes[1].append(cb)
                    planes[2].append(cr)
            f.write(b"FRAME\n" + b"".join(pack(p, bits) for p in planes))


def topng(stream, prefix):
    width, height, bits, rgb, frames = read_stream(stream)
    if not rgb or bits not in (8, 16):
        raise SystemExit(f"{stream}: R'G'B' at 8 or 16 bits only")
    for i, frame in enumerate(frames):
        r, g, b = planes_of(frame, width, height, bits)
        samples = [v for px in zip(r, g, b) for v in px]
        png_tool.encode(f"{prefix}-{i}.png", width, height, bits, 3, samples)


def first_difference(want, got, width, height, bits, names):
    a, b = planes_of(want, width, height, bits), planes_of(got, width, height, bits)
    for p in range(3):
        for i, (x, y) in enumerate(zip(a[p], b[p])):
            if x != y:
                return f"{names[p]} at ({i % width}, {i // width}): {y}, not {x}"
    return None


def same(want_path, got_path):
    w = read_stream(want_path)
    g = read_stream(got_path)
    if w[:4] != g[:4]:
        return f"{got_path}: {g[0]}x{g[1]} {g[2]} bits rgb={g[3]}, not {w[0]}x{w[1]} {w[2]} bits rgb={w[3]}"
    if len(w[4]) != len(g[4]):
        return f"{got_path}: {len(g[4])} frames, not {len(w[4])}"
    names = "RGB" if w[3] else ("Y", "Cb", "Cr")
    for i, (a, b) in enumerate(zip(w[4], g[4])):
        if a != b:
            return f"{got_path}: frame {i}, " + first_difference(a, b, w[0], w[1], w[2], names)
    return None


def same_png(prefix, got_path, fmt):
    if fmt[0] == "stream":
        width, height, bits, rgb, frames = read_stream(got_path)
        order = (0, 1, 2)
    else:
        width, height, bits = (int(v) for v in fmt[1:4])
        size = width * height * 3 * (2 if bits > 8 else 1)
        data = open(got_path, "rb").read()
        frames = [data[i:i + size] for i in range(0, len(data), size)]
        order = (2, 0, 1)  # R, G, B from planes G, B, R
    i = 0
    while os.path.exists(f"{prefix}-{i}.png"):
        if i >= len(frames):
            return f"{got_path}: {len(frames)} frames, fewer than the PNG files"
        pw, ph, depth, channels, samples = png_tool.decode(f"{prefix}-{i}.png")
        if (pw, ph, depth) != (width, height, bits):
            return f"{prefix}-{i}.png: {pw}x{ph} at {depth} bits, the frames {width}x{height} at {bits}"
        planes = planes_of(frames[i], width, height, bits)
        for c, name in enumerate("RGB"):
            want = samples[c::channels]
            got = planes[order[c]]
            if want != got:
                k = next(k for k in range(len(want)) if want[k] != got[k])
                return f"{got_path}: frame {i}, {name} at ({k % width}, {k // width}): {got[k]}, not {want[k]}"
        i += 1
    if i != len(frames):
        return f"{got_path}: {len(frames)} frames, not {i}"
    return None


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "make":
        kind = args[5] if len(args) > 5 else ""
        make(args[0], int(args[1]), int(args[2]), int(args[3]), int(args[4]), kind == "rgb", kind == "full")
    elif cmd == "topng":
        topng(args[0], args[1])
    elif cmd in ("same", "same-png"):
        message = same(args[0], args[1]) if cmd == "same" else same_png(args[0], args[1], args[2].split())
        if message:
            print(message)
            sys.exit(1)
    elif cmd == "check":
        failures = 0
        for line in open(args[0]):
            kind, want, got, *fmt = line.rstrip("\n").split("|")
            if not os.path.exists(got) or os.path.getsize(got) == 0:
                message = f"{got}: no frames"
            elif kind == "same":
                message = same(want, got)
            elif kind == "differ":
                message = None if same(want, got) else f"{got} holds the frames of {want}"
            else:
                message = same_png(want, got, fmt[0].split())
            if message:
                print(message)
                failures += 1
        sys.exit(1 if failures else 0)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
