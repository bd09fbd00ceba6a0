#!/usr/bin/env python3
"""Fails when README.md or a page under docs/ gives a measured figure that its source does not
hold, so that a page cannot keep a figure after the run it came from was replaced.

A figure is a speed ratio (`2.4x`, `15-33x`) or a time with a decimal point (`0.29 ms`,
`1.7-2.6 s`). Each number of it must appear on the benchmark page (bench/README.md) as that page
prints it (a ratio as `2.4x`, `2.4 x`, `ratio 2.4` or a table cell, a time with the same unit), or the
sentence (or table row) that gives it names the test or benchmark it comes from in backticks
(`tests/...`, `bench/...`, a path the tree holds) whose text holds that number. Counts of what
an installed package carries ("22 of colord-data's 25") need the package in tools/packages.txt.
The README, read first, stays within README_MOST_LINES lines of at most README_MOST_CHARACTERS
characters each (tables included: long detail belongs on the subsystem pages).

Usage: check_doc_figures.py [root]   (the repository root; default: this script's parent folder)
"""
import os
import re
import subprocess
import sys

BENCH_PAGE = "bench/README.md"
README_MOST_LINES, README_MOST_CHARACTERS = 300, 400
# Numbers: 12, 0.29, 1,234 is not used in the pages.
NUMBER = r"\d+(?:\.\d+)?"
RANGE = rf"({NUMBER})(?:\s?(?:-|to)\s?({NUMBER}))?"
# A speed ratio: the number runs straight into the x, which ends the word (not 0x10, 3x3).
RATIO = re.compile(rf"(?<![\w.^/])(?:{RANGE})x(?![\w^])")
# A time with a decimal point in at least one of its numbers.
TIME = re.compile(rf"(?<![\w.^/])(?:{RANGE})\s?(?:ns|µs|us|ms|s|min)\b")
# A count of a package's files: "N of PACKAGE's M".
PACKAGE_COUNT = re.compile(r"\b\d+ of ([a-z][a-z0-9.+-]*)'s \d+\b")
SPAN = re.compile(r"`([^`]+)`")
# A table row, or a sentence of prose (list items run on across their wrapped lines).
UNIT = re.compile(r"^\|.*$|[^|\n](?:[^.|]|\.(?![\s\n]))*(?:\.|$)", re.M)
CODE_BLOCK = re.compile(r"^```.*?^```", re.M | re.S)


def tracked(root):
    listing = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True)
    if listing.returncode == 0:
        return listing.stdout.split()
    return [os.path.relpath(os.path.join(folder, name), root)
            for folder, subfolders, names in os.walk(root)
            if not os.path.relpath(folder, root).startswith(("build", ".git"))
            for name in names]


def read(root, path):
    try:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def figures(unit):
    """(figure text, its numbers, its unit: "x" or the time's) of every figure in a sentence or
    row."""
    out = []
    for match in RATIO.finditer(unit):
        out.append((match.group(0), [n for n in match.groups() if n], "x"))
    for match in TIME.finditer(unit):
        numbers = [n for n in match.groups() if n]
        if any("." in n for n in numbers):
            out.append((match.group(0), numbers, match.group(0).split()[-1].lstrip("0123456789.-")))
    return out


def holds(text, number):
    return re.search(rf"(?<![\d.]){re.escape(number)}(?![\d]|\.\d)", text) is not None


def on_bench_page(page, number, unit):
    """The page prints ratios as "2.41x", "2.41 x", "ratio 2.41" or a table cell "| 2.41 |",
    and times with their unit."""
    n = re.escape(number)
    if unit == "x":
        pattern = rf"(?<![\d.])({n} ?x\b|(?<=ratio ){n}(?![\d]|\.\d)|(?<=\| ){n}(?= \|))"
    else:
        pattern = rf"(?<![\d.]){n}\s?{re.escape(unit)}\b"
    return re.search(pattern, page) is not None


def cited_files(spans, files):
    """The tracked files under tests/ or bench/ that backticked spans name: a file's path, or a
    folder (ending in /) and every file in it."""
    out = []
    for span in spans:
        if not span.startswith(("tests/", "bench/")):
            continue
        out.extend(f for f in files if f == span or (span.endswith("/") and f.startswith(span)))
    return out


def check(root):
    files = tracked(root)
    pages = [f for f in files if f == "README.md" or (f.startswith("docs/") and f.endswith(".md"))]
    bench = read(root, BENCH_PAGE)
    packages = read(root, "tools/packages.txt").split()
    problems = []
    for page in sorted(pages):
        text = CODE_BLOCK.sub("", read(root, page))
        for unit in UNIT.findall(text):
            cited = "".join(read(root, f) for f in cited_files(SPAN.findall(unit), files))
            for figure, numbers, kind in figures(unit):
                missing = [n for n in numbers
                           if not on_bench_page(bench, n, kind) and not holds(cited, n)]
                if missing:
                    line = text[:text.find(unit)].count("\n") + 1
                    problems.append(f"{page}:{line}: {figure}: {', '.join(missing)} is not on "
                                    f"{BENCH_PAGE} nor in a test or benchmark the sentence names")
            for match in PACKAGE_COUNT.finditer(unit):
                if match.group(1) not in packages:
                    line = text[:text.find(unit)].count("\n") + 1
                    problems.append(f"{page}:{line}: {match.group(0)}: {match.group(1)} is not "
                                    "installed by tools/packages.txt")
    lines = read(root, "README.md").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) > README_MOST_LINES:
        problems.append(f"README.md: {len(lines)} lines, more than {README_MOST_LINES}")
    for number, line in enumerate(lines, 1):
        if len(line) > README_MOST_CHARACTERS:
            problems.append(f"README.md:{number}: {len(line)} characters, more than "
                            f"{README_MOST_CHARACTERS}")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))
    problems = check(root)
    for problem in problems:
        print(problem)
    print(f"check_doc_figures: {len(problems)} figure(s) without their source or README excess")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
