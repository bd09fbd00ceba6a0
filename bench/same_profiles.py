#!/usr/bin/env python3
"""Compares two folders of printer profiles that printer_build_alone kept, byte for byte but for
the readings of the clock a save writes: the header's date (bytes 24-35) and profile ID (84-99,
a digest over the date), the 'calt' and 'dtim' tags' bodies, and the times the tag's own object
records carry (a record of kind 0x0030b0a1 and length 4, then the seconds).

Usage: same_profiles.py BEFORE_FOLDER AFTER_FOLDER   (exit status 1 when a profile differs)
"""
import os
import re
import sys

STAMP = re.compile(rb"\x00\x30\xb0\xa1\x00\x00\x00\x04(....)", re.S)


def word(data, at):
    return int.from_bytes(data[at:at + 4], "big")


def masked(data):
    b = bytearray(data)
    b[24:36] = bytes(12)
    b[84:100] = bytes(16)
    for i in range(word(b, 128)):
        entry = 132 + 12 * i
        if bytes(b[entry:entry + 4]) in (b"calt", b"dtim"):
            at, size = word(b, entry + 4), word(b, entry + 8)
            b[at:at + size] = bytes(size)
    for match in STAMP.finditer(bytes(b)):
        b[match.start(1):match.end(1)] = bytes(4)
    return bytes(b)


def main(before, after):
    differing = 0
    for name in sorted(os.listdir(before)):
        other = os.path.join(after, name)
        if not os.path.exists(other):
            print(f"{name}: missing")
            differing += 1
            continue
        x = masked(open(os.path.join(before, name), "rb").read())
        y = masked(open(other, "rb").read())
        if x == y:
            print(f"{name}: same")
            continue
        apart = [i for i in range(min(len(x), len(y))) if x[i] != y[i]]
        print(f"{name}: differs ({len(x)} and {len(y)} bytes, {len(apart)} apart, first at "
              f"{apart[:1]})")
        differing += 1
    return 1 if differing else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1])
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
