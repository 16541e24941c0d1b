#!/usr/bin/python3
"""Reference threshold tables, computed independently of the C++ code.

Every step is evaluated exactly with mpmath (Debian python3-mpmath) and then
rounded once to the precision the filter uses: single precision for the shape
exponent, strength and offset, double precision for each step of the entry,
with a correctly rounded power function. Writes thresholds.txt: per slider
triple, one line "curve strength tolerance: first-entry delta delta ...".

Usage: tests/reference/make_thresholds.py > tests/reference/thresholds.txt
"""
import struct

import mpmath

mpmath.mp.prec = 256

TRIPLES = [
    (50, 50, 10), (0, 50, 10), (100, 50, 10), (25, 33, -7), (50, 1, -500), (50, 0, 10),
    (0, 1, -500), (0, 100, 500), (100, 1, 500), (100, 100, -500), (75, 75, 0), (1, 99, 1),
    (99, 2, -1), (37, 64, 123), (63, 17, -250), (12, 88, 44), (88, 12, -44), (50, 100, 500),
    (26, 50, 10), (74, 50, 10), (49, 51, 0), (51, 49, 0), (13, 100, -500), (87, 1, 500),
    # (1 - f) * 4095 / 2 * s lands on integers here; another order of the products does not.
    (50, 75, 0), (50, 75, -7),
    # One entry each that moves if d / 25 - 1 is not rounded to single precision before the power.
    (1, 80, 10), (8, 67, 0),
]


def to_float32(x):
    """Nearest single-precision value of a Python float (a double)."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def round_double(x):
    """Nearest double of an mpmath number."""
    with mpmath.workprec(53):
        return float(+x)


def truncate_saturated(v):
    if v >= 2147483648.0:
        return 2147483647
    if v <= -2147483649.0:
        return -2147483648
    return int(v)  # toward zero


def table(curve, strength, tolerance):
    d = to_float32(float(curve - 25))
    b = to_float32(d / 25 - 1)  # double division and subtraction, each rounded
    e = to_float32(round_double(mpmath.power(10, mpmath.mpf(b))))
    s = to_float32(strength / 50)
    o = to_float32(float(tolerance))
    if s == 0:
        return [truncate_saturated(o)] * 4096
    entries = []
    for i in range(4096):
        x = i / 4095
        f = round_double(mpmath.power(mpmath.mpf(x), mpmath.mpf(e)))
        v = (1 - f) * 4095 / 2 * s + o  # doubles, each operation rounded on its own
        entries.append(truncate_saturated(v))
    return entries


def main():
    print("# curve strength tolerance: entry[0] then entry[i] - entry[i-1] for i = 1..4095")
    for curve, strength, tolerance in TRIPLES:
        t = table(curve, strength, tolerance)
        deltas = [t[0]] + [t[i] - t[i - 1] for i in range(1, 4096)]
        print(f"{curve} {strength} {tolerance}: " + " ".join(map(str, deltas)))


if __name__ == "__main__":
    main()
