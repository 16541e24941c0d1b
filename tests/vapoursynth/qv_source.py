"""A source for the VapourSynth tests' scripts: a 4:4:4 stream of
tests/scripting/frames.py (YUV4MPEG2; XQVRGB: planes R', G', B') as a clip,
its frames tagged _ColorRange full when the stream says XCOLORRANGE=FULL."""
import ctypes

import vapoursynth as vs


def load(core, path):
    data = open(path, "rb").read()
    end = data.index(b"\n")
    width = height = 0
    bits, rgb, full = 8, False, False
    for t in data[:end].split()[1:]:
        if t[:1] == b"W":
            width = int(t[1:])
        elif t[:1] == b"H":
            height = int(t[1:])
        elif t[:1] == b"C":
            bits = int(t[5:]) if t[4:5] == b"p" else 8
        elif t == b"XQVRGB":
            rgb = True
        elif t == b"XCOLORRANGE=FULL":
            full = True
    bytes_per = 2 if bits > 8 else 1
    plane = width * height * bytes_per
    frames, at = [], end + 1
    while at < len(data):
        at = data.index(b"\n", at) + 1
        frames.append(data[at:at + 3 * plane])
        at += 3 * plane
    fmt = core.query_video_format(vs.RGB if rgb else vs.YUV, vs.INTEGER, bits, 0, 0)
    blank = core.std.BlankClip(format=fmt, width=width, height=height, length=len(frames))

    def fill(n, f):
        out = f.copy()
        row = width * bytes_per
        for p in range(3):
            samples = frames[n][p * plane:(p + 1) * plane]
            base, stride = out.get_write_ptr(p).value, out.get_stride(p)
            for y in range(height):
                ctypes.memmove(base + y * stride, samples[y * row:(y + 1) * row], row)
        out.props["_ColorRange"] = 0 if full or rgb else 1
        return out

    return core.std.ModifyFrame(blank, blank, fill)

