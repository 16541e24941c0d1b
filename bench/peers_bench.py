#!/usr/bin/env python3
"""qv-gray apply against its peers on the same input, pair by pair.

PNG pictures: against ffmpeg (-i in.png out.png) and ImageMagick's convert
(in.png out.png) on a 24 MP photo-like picture at 8 and 16 bits, like for like
with --make-gray and --threads 1, and with the default threads. Streams:
against cat and ffmpeg copying the same YUV4MPEG2 file; 4K and 8K frames
against 1080p per pixel; --threads N against --threads 1 at 1080p, 4K and 8K.

Each pair runs in turn, A B A B ..., and prints the ratio of A's wall time to
B's run by run (median, lowest, highest): ratios taken run by run stay
meaningful on a shared machine whose speed drifts. Peak memory (the largest
resident size of a run) is printed beside, and for PNG against the decoded
picture, in and out. The machine and its load come first.

Usage: peers_bench.py QV_GRAY WORK_DIR [--runs N] [--only png|streams|threads]
"""
import argparse
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import time

MB = 1 << 20


def ffmpeg_make(path, source, pix_fmt, frames, fmt):
    if os.path.exists(path):
        return
    codec = ["-c:v", "png"] if fmt == "image2" else []
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", source, "-frames:v", str(frames),
                    "-pix_fmt", pix_fmt, "-strict", "-1", *codec, "-f", fmt, "-y", path + ".part"], check=True)
    os.rename(path + ".part", path)


def run(command, stdout=None):
    """Wall seconds and peak resident bytes of one run."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen(command, stdout=stdout or null, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        error = process.stderr.read()
        process.stderr.close()
        process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{shlex.join(command)} failed: {error.decode(errors='replace').strip()}")
    return seconds, usage.ru_maxrss * 1024


def pair(a, b, runs):
    run(a), run(b)  # warm-up: files in the page cache, libraries loaded
    ta, tb, ma, mb = [], [], [], []
    for _ in range(runs):
        s, m = run(a)
        ta.append(s)
        ma.append(m)
        s, m = run(b)
        tb.append(s)
        mb.append(m)
    ratios = sorted(x / y for x, y in zip(ta, tb))
    return (statistics.median(ratios), ratios[0], ratios[-1], statistics.median(ta), statistics.median(tb),
            max(ma), max(mb))


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    load = os.getloadavg()
    return f"{cpu}, {os.cpu_count()} processors, load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}"


def header(title):
    print(f"\n{title}")
    print(f"{'case':44} {'A/B median':>10} {'min':>6} {'max':>6} {'goal':>6}  {'A s':>6} {'B s':>6} "
          f"{'A MB':>6} {'B MB':>6}")


def line(name, result, goal, note=""):
    median, low, high, sa, sb, ma, mb = result
    limit = f"{goal:6.2f}" if goal else f"{'-':>6}"
    print(f"{name:44} {median:10.2f} {low:6.2f} {high:6.2f} {limit}  {sa:6.2f} {sb:6.2f} "
          f"{ma / MB:6.0f} {mb / MB:6.0f}{note}")
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("qv_gray")
    p.add_argument("work")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--only", choices=["png", "streams", "threads"])
    args = p.parse_args()
    os.makedirs(args.work, exist_ok=True)
    w = lambda name: os.path.join(args.work, name)
    print(f"machine: {machine()}; {args.runs} pairs each")

    def qv(path, out, *options):
        return [args.qv_gray, "apply", path, out, *options]

    if args.only in (None, "png"):
        photo = "gradients=s=6000x4000:n=6:seed=7,noise=alls=4:allf=t,gblur=sigma=0.8"
        convert = shutil.which("convert", path="/usr/bin")
        for depth, pix in ((8, "rgb24"), (16, "rgb48be")):
            src = w(f"photo{depth}.png")
            ffmpeg_make(src, photo, pix, 1, "image2")
            picture = 6000 * 4000 * 3 * depth // 8
            header(f"PNG, 6000x4000 photo-like, {depth}-bit ({picture / MB:.0f} MB decoded); "
                   f"memory goal: 1.3 x in and out = {2.6 * picture / MB:.0f} MB")
            ff = ["ffmpeg", "-v", "error", "-i", src, "-y", w("ffmpeg.png")]
            one = qv(src, w("qv1.png"), "--make-gray", "--threads", "1")
            default = qv(src, w("qv.png"), "--make-gray")
            line("--make-gray --threads 1 vs ffmpeg", pair(one, ff, args.runs), 0.9)
            line("--make-gray (default threads) vs ffmpeg", pair(default, ff, args.runs), 0.4)
            if convert:
                cv = [convert, src, w("convert.png")]
                line("--make-gray --threads 1 vs convert", pair(one, cv, args.runs), None)
                line("--make-gray (default threads) vs convert", pair(default, cv, args.runs), None)
            sizes = os.path.getsize(w("qv.png")) / os.path.getsize(w("qv1.png"))
            print(f"{'  output, default threads / one thread':44} {sizes:10.4f} {'':13} {1.01:6.2f}")
        print("A: qv-gray apply IN OUT --make-gray [--threads 1]; B: ffmpeg -i IN OUT, or convert IN OUT")
        # The page's pairing (createImageBitmap in the browser) is scripts/bench-web's.

    hd = w("hd8-30.y4m")
    uhd = w("uhd8-8.y4m")
    eight = w("8k8-2.y4m")
    if args.only in (None, "streams", "threads"):
        ffmpeg_make(hd, "testsrc2=s=1920x1080:r=25", "yuv444p", 30, "yuv4mpegpipe")
        ffmpeg_make(uhd, "testsrc2=s=3840x2160:r=25", "yuv444p", 8, "yuv4mpegpipe")
        ffmpeg_make(eight, "testsrc2=s=7680x4320:r=25", "yuv444p", 2, "yuv4mpegpipe")
    pixels = {hd: 1920 * 1080 * 30, uhd: 3840 * 2160 * 8, eight: 7680 * 4320 * 2}
    if args.only in (None, "streams"):
        header("YUV4MPEG2 streams, 8-bit 4:4:4, to /dev/null")
        for name, path in (("1080p x 30", hd), ("4K x 8", uhd), ("8K x 2", eight)):
            a = qv(path, "-", "--mask")
            line(f"{name}, --mask vs cat", pair(a, ["cat", path], args.runs), None)
            line(f"{name}, --mask vs ffmpeg",
                 pair(a, ["ffmpeg", "-v", "error", "-i", path, "-strict", "-1", "-f", "yuv4mpegpipe", "-"], args.runs),
                 None)
        for threads in ("1", None):
            label = "--threads 1" if threads else "default threads"
            extra = ["--threads", threads] if threads else []
            for name, path, goal in (("4K", uhd, 1.15), ("8K", eight, 1.25)):
                r = pair(qv(path, "-", "--mask", *extra), qv(hd, "-", "--mask", *extra), args.runs)
                scale = pixels[hd] / pixels[path]
                r = (r[0] * scale, r[1] * scale, r[2] * scale) + r[3:]
                line(f"{name} per pixel vs 1080p, {label}", r, goal)
        print("A: qv-gray apply IN - --mask > /dev/null; B: cat IN, or ffmpeg -i IN -f yuv4mpegpipe -, "
              "or the 1080p clip (per pixel)")

    if args.only in (None, "threads"):
        header("Threads: --threads N vs --threads 1, --mask, to /dev/null (goal: never above 1 beyond noise)")
        for name, path in (("1080p", hd), ("4K", uhd), ("8K", eight)):
            for n in ("2", "4", "8"):
                line(f"{name}, --threads {n}",
                     pair(qv(path, "-", "--mask", "--threads", n), qv(path, "-", "--mask", "--threads", "1"),
                          args.runs), 1.0)
            line(f"{name}, default", pair(qv(path, "-", "--mask"), qv(path, "-", "--mask", "--threads", "1"),
                                          args.runs), 1.0)
    print(f"\nmachine at the end: {machine()}")


if __name__ == "__main__":
    main()
