#!/usr/bin/env python3
"""qv-gray apply against ffmpeg copying the same YUV4MPEG2 stream, pair by pair.

Makes 1920x1080 4:4:4 streams (8-bit and 10-bit) with ffmpeg's testsrc2, and
two streams at the ends of the frame sizes (200000 frames of 1x1; six frames
of 4096x4096 at 16 bits) for qv-gray's default threads against one thread, then
runs each pair of commands in turn, A B A B ..., output to /dev/null, and
prints for every pair the ratio of A's wall time to B's, run by run: the median
with the lowest and highest. Ratios taken run by run stay meaningful on a
shared machine whose speed drifts; the absolute times are printed only for
orientation.

Usage: pipeline_bench.py QV_GRAY WORK_DIR [--frames N] [--runs N]
"""
import argparse
import os
import platform
import shlex
import statistics
import subprocess
import sys
import time


def make_stream(path, pix_fmt, frames):
    if os.path.exists(path):
        return
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25",
                    "-frames:v", str(frames), "-pix_fmt", pix_fmt, "-strict", "-1",
                    "-f", "yuv4mpegpipe", "-y", path + ".part"], check=True)
    os.rename(path + ".part", path)


def make_tiny_stream(path, frames):
    if os.path.exists(path):
        return
    with open(path + ".part", "wb") as f:
        f.write(b"YUV4MPEG2 W1 H1 F25:1 C444\n" + b"FRAME\n\x80\x80\x80" * frames)
    os.rename(path + ".part", path)


def make_big_stream(path, frames):
    if os.path.exists(path):
        return
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=4096x4096:r=25",
                    "-frames:v", str(frames), "-pix_fmt", "yuv444p16le", "-strict", "-1",
                    "-f", "yuv4mpegpipe", "-y", path + ".part"], check=True)
    os.rename(path + ".part", path)


def wall(command):
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        done = subprocess.run(command, stdout=null, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{shlex.join(command)} failed: {done.stderr.decode(errors='replace').strip()}")
    return seconds


def pair(a, b, runs):
    wall(a), wall(b)  # warm-up: files in the page cache, libraries loaded
    ta, tb = [], []
    for _ in range(runs):
        ta.append(wall(a))
        tb.append(wall(b))
    ratios = sorted(x / y for x, y in zip(ta, tb))
    return statistics.median(ratios), ratios[0], ratios[-1], statistics.median(ta), statistics.median(tb)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("qv_gray")
    p.add_argument("work")
    p.add_argument("--frames", type=int, default=100)
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    os.makedirs(args.work, exist_ok=True)
    hd8 = os.path.join(args.work, f"hd8-{args.frames}.y4m")
    hd10 = os.path.join(args.work, f"hd10-{args.frames}.y4m")
    make_stream(hd8, "yuv444p", args.frames)
    make_stream(hd10, "yuv444p10le", args.frames)
    tiny = os.path.join(args.work, "tiny-200000.y4m")
    big = os.path.join(args.work, "big16-6.y4m")
    make_tiny_stream(tiny, 200000)
    make_big_stream(big, 6)

    def ffmpeg(path):
        return ["ffmpeg", "-v", "error", "-i", path, "-strict", "-1", "-f", "yuv4mpegpipe", "-"]

    def qv(path, *options):
        return [args.qv_gray, "apply", path, "-", *options]

    cases = [
        ("8-bit, --mask", qv(hd8, "--mask"), ffmpeg(hd8), 1.5),
        ("8-bit, every box off", qv(hd8), ffmpeg(hd8), 1.2),
        ("10-bit, --mask", qv(hd10, "--mask"), ffmpeg(hd10), 2.0),
        ("8-bit, --mask, --threads 1", qv(hd8, "--mask", "--threads", "1"), ffmpeg(hd8), 4.0),
        # how far the threads carry on this machine: B is qv-gray itself on one thread
        ("8-bit, --mask, vs --threads 1", qv(hd8, "--mask"), qv(hd8, "--mask", "--threads", "1"), None),
        # the default must not cost at either end of the frame sizes, nor a stream read ahead
        ("1x1 x 200000, vs --threads 1", qv(tiny, "--mask"), qv(tiny, "--mask", "--threads", "1"), None),
        ("4096x4096 16-bit, vs --threads 1", qv(big, "--mask"), qv(big, "--mask", "--threads", "1"), None),
        ("8-bit, --threads 8 vs --threads 1", qv(hd8, "--mask", "--threads", "8"), qv(hd8, "--mask", "--threads", "1"),
         None),
    ]
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    print(f"machine: {cpu}, {os.cpu_count()} processors, load {os.getloadavg()[0]:.1f}; "
          f"{args.frames} frames of 1920x1080 4:4:4; {args.runs} pairs each")
    print(f"{'case':30} {'A/B median':>10} {'min':>7} {'max':>7} {'target':>7}  {'A s':>6} {'B s':>6}")
    for name, a, b, target in cases:
        median, low, high, sa, sb = pair(a, b, args.runs)
        limit = f"{target:7.1f}" if target else f"{'-':>7}"
        print(f"{name:30} {median:10.2f} {low:7.2f} {high:7.2f} {limit}  {sa:6.2f} {sb:6.2f}")
    print("A: qv-gray apply IN - [options] > /dev/null;  B: ffmpeg -i IN -strict -1 -f yuv4mpegpipe - > /dev/null")
    print("   (rows 'vs --threads 1': B is qv-gray apply IN - --mask --threads 1 > /dev/null)")


if __name__ == "__main__":
    main()
