#!/usr/bin/env python3
"""Fails on a source of the library, the platform layer, the driver or the stub that does not open
with a comment saying what it holds.

A reader who opens a file first reads what it is for: every .h, .cpp, .c and .def file under
kro311/, platform/, nuvdrom/ and setup/ begins with a `//` line of prose, before any include,
guard or code. Directives to tools (`// clang-format off`, `// NOLINT...`) do not count as that
line.

Usage: check_openings.py [root]   (the repository root; default: this script's parent folder)
"""
import os
import re
import sys

from check_report import run

TREES = ("kro311", "platform", "nuvdrom", "setup")
SOURCE_ENDINGS = (".h", ".cpp", ".c", ".def")
# A comment that speaks to a tool rather than to a reader.
DIRECTIVE = re.compile(r"//\s*(clang-format|NOLINT|IWYU|pragma)\b")
# The least prose that says something: a few words.
LEAST_WORDS = 3


def opening(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.readline().rstrip("\n")


def violations(root):
    found = []
    for top in TREES:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                full = os.path.join(folder, name)
                path = os.path.relpath(full, root)
                line = opening(full)
                if not line.startswith("//") or DIRECTIVE.match(line):
                    found.append(f"{path}: opens with {line[:60]!r}, not a line saying what it "
                                 "holds")
                elif len(line[2:].split()) < LEAST_WORDS:
                    found.append(f"{path}: its opening line {line!r} says too little")
    return found


if __name__ == "__main__":
    sys.exit(run("check_openings", violations,
                 lambda n: f"{n} source(s) without an opening line" if n
                 else "every source says what it holds"))
