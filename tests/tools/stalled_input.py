#!/usr/bin/env python3
"""Runs a command on a YUV4MPEG2 stream that stalls: the header and some
frames are written to its standard input, which then stays open with nothing
more coming. Its standard output is read for a number of frames and then
closed (or read to its end). Prints the command's exit status and standard
error; exits 0 when the command ended by itself within --patience seconds,
3 when it was still running and had to be killed.

stalled_input.py --size 320x240 --frames 3 --read-frames 1 -- qv-gray apply - - --threads 2
"""
import argparse
import os
import subprocess
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", default="320x240")
    parser.add_argument("--frames", type=int, default=3, help="frames written before the input stalls")
    parser.add_argument("--read-frames", type=int, default=-1, help="frames read before the output is closed")
    parser.add_argument("--patience", type=float, default=600)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    header = b"YUV4MPEG2 W%d H%d F25:1 C444\n" % (width, height)
    frame = b"FRAME\n" + bytes([0x80]) * (width * height * 3)  # frames larger than a pipe holds

    in_read, in_write = os.pipe()
    out_read, out_write = os.pipe()
    child = subprocess.Popen(args.command, stdin=in_read, stdout=out_write, stderr=subprocess.PIPE)
    os.close(in_read)
    os.close(out_write)

    def feed():
        data = memoryview(header + frame * args.frames)
        try:
            while data:
                data = data[os.write(in_write, data):]
        except OSError:
            pass  # the command stopped reading; in_write stays open all the same

    threading.Thread(target=feed, daemon=True).start()
    if args.read_frames >= 0:
        wanted = len(header) + args.read_frames * len(frame)
        while wanted > 0:
            got = os.read(out_read, min(wanted, 1 << 16))
            if not got:
                break
            wanted -= len(got)
        os.close(out_read)
    else:
        threading.Thread(target=lambda: [None for _ in iter(lambda: os.read(out_read, 1 << 16), b"")],
                         daemon=True).start()
    try:
        _, err = child.communicate(timeout=args.patience)
    except subprocess.TimeoutExpired:
        child.kill()
        _, err = child.communicate()
        print("still running %g s after the input stalled; killed" % args.patience)
        sys.stdout.write(err.decode(errors="replace"))
        return 3
    os.close(in_write)
    print("exit %d" % child.returncode)
    sys.stdout.write(err.decode(errors="replace"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
