#!/usr/bin/env python3
"""qv-gray apply --key against the key's meaning, worked out from qv-gray's
two-level masks alone: with softness s, of the s + 1 tolerances moved 0 .. s
steps against the kept side (a step of tolerance moves every threshold by
one), the share under which `apply --mask` still puts the pixel on the kept
side, times the input's alpha (opaque without one), nearest, halves up. The
colours must be those of `apply` without the key.

  key_test.py QV_GRAY WORK_DIR
"""
import concurrent.futures
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gegl"))
import png_tool  # noqa: E402

WIDTH, HEIGHT = 67, 45  # the chart's square is 45 x 45

# key, softness, tolerance, extra options: the tolerance stays above 0 over the moves, where a step
# of tolerance moves every threshold by exactly one.
CASES = [
    ("gray", 0, 10, []),
    ("non-gray", 0, 10, ["--curve", "70"]),
    ("gray", 5, 10, []),
    ("non-gray", 12, 40, ["--make-gray"]),
    ("gray", 9, 25, ["--check-mode", "--non-gray-white", "--matrix", "bt709"]),
    ("non-gray", 30, 60, ["--check-mode", "--strength", "80"]),
]


def run(qv_gray, *args):
    result = subprocess.run([qv_gray, "apply", *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"qv-gray apply {' '.join(args)}: exit {result.returncode}: {result.stderr}")


def main():
    qv_gray, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    failures = 0
    for depth in (8, 16):
        for channels in (3, 4):
            name = f"{work}/in{depth}-{channels}.png"
            png_tool.encode(name, WIDTH, HEIGHT, depth, channels, png_tool.fixture(WIDTH, HEIGHT, depth, channels))
            _, _, _, _, source = png_tool.decode(name)
            top = (1 << depth) - 1
            for key, softness, tolerance, extra in CASES:
                label = f"{depth}-bit {channels} channels, --key {key} --key-softness {softness} {' '.join(extra)}"
                sliders = ["--tolerance", str(tolerance)] + extra
                keyed = f"{work}/keyed.png"
                run(qv_gray, name, keyed, "--key", key, "--key-softness", str(softness), *sliders)
                run(qv_gray, name, f"{work}/plain.png", *sliders)
                w, h, d, c, got = png_tool.decode(keyed)
                _, _, _, pc, plain = png_tool.decode(f"{work}/plain.png")
                if (w, h, d, c) != (WIDTH, HEIGHT, depth, 4):
                    print(f"FAIL: {label}: {w}x{h} depth {d} with {c} channels")
                    failures += 1
                    continue
                kept = [0] * (WIDTH * HEIGHT)

                def mask_at(j):
                    moved = tolerance + j if key == "gray" else tolerance - j
                    mask = f"{work}/mask-{j}.png"
                    options = ["--tolerance", str(moved)] + [o for o in extra if o not in ("--make-gray", "--non-gray-white")]
                    run(qv_gray, name, mask, "--mask", *options)
                    return png_tool.decode(mask)

                with concurrent.futures.ThreadPoolExecutor(int(os.environ.get("QV_JOBS", "2"))) as pool:
                    for _, _, _, mc, m in pool.map(mask_at, range(softness + 1)):
                        for i in range(WIDTH * HEIGHT):
                            gray = m[i * mc] == 0
                            kept[i] += gray == (key == "non-gray")
                steps = softness + 1
                shares = 0
                for i in range(WIDTH * HEIGHT):
                    alpha = source[i * channels + 3] if channels == 4 else top
                    whole, rest = divmod(alpha * kept[i], steps)
                    want = whole + (1 if 2 * rest >= steps else 0)
                    shares += 0 < kept[i] < steps
                    if got[i * 4:i * 4 + 3] != plain[i * pc:i * pc + 3] or got[i * 4 + 3] != want:
                        print(f"FAIL: {label}: pixel ({i % WIDTH}, {i // WIDTH}): got {got[i * 4:i * 4 + 4]}, "
                              f"want colours {plain[i * pc:i * pc + 3]} alpha {want}")
                        failures += 1
                        break
                if softness and not shares:
                    print(f"FAIL: {label}: no pixel lies within the softness; the case shows nothing")
                    failures += 1
    if failures:
        sys.exit(1)
    print(f"ok: {len(CASES) * 4} keyed pictures as their masks say")


if __name__ == "__main__":
    main()
