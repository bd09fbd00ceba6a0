#!/usr/bin/env python3
"""The figures check passes on the tree and fails on a page whose figure neither the benchmark
page nor a test or benchmark the sentence names holds, on one that counts a package's files
without installing the package, and on a README past its length or width."""
import sys
import tempfile

from check_cases import run_check, plant, tree_failures, finish

SCRIPT = sys.argv[1]
TREE = sys.argv[2]

# A small tree without git: the benchmark page, a test holding a bound, the package list.
FILES = {
    "bench/README.md": "| decode | ours 5 MB/s | zlib | 2.41 |\nrealtime 11.9 x\n"
                       "cold 0.434 ms, ratio 9.13\n",
    "tests/print_test.cpp": "constexpr double kShare = 0.85;\n",
    "tools/packages.txt": "icc-profiles-free\n",
}

# (a line of docs/page.md, whether the check must fail)
CASES = [
    ("The decoders run at 2.41x the reference.", False),  # a table cell
    ("The decoders run at 11.9x real time.", False),  # printed with a space
    ("Ours takes 0.434 ms a target, 9.13x Little CMS.", False),
    ("Ours takes 0.29 ms a target.", True),  # not on the page
    ("The decoders run at 15-33x real time.", True),
    ("The decoders run at 2.41-33x real time.", True),  # one end of a range
    ("Ours takes 0.434 s a target.", True),  # the page gives ms
    ("Prints 0.85x colprof's chroma (`tests/print_test.cpp`).", False),  # the test's bound
    ("Prints 0.85x colprof's chroma.", True),
    ("Prints 0.86x colprof's chroma (`tests/print_test.cpp`).", True),
    ("Flag 0x10 and a 3x3 matrix, a time-out of 5 s.", False),  # no figures
    ("```\nours 0.29 ms\n```", False),  # code blocks are not read
    ("| case | 0.29 ms | row |", True),  # table rows are
    ("Refused: 22 of colord-data's 25 profiles.", True),
    ("Refused: 3 of icc-profiles-free's 40 profiles.", False),
]


def run(root):
    return run_check(SCRIPT, root)


failures = tree_failures(SCRIPT, TREE)
for line, must_fail in CASES:
    with tempfile.TemporaryDirectory() as root:
        plant(root, list(FILES.items()) + [("docs/page.md", line + "\n")])
        result = run(root)
        if (result.returncode != 0) != must_fail:
            failures.append(f"{line!r}: exit {result.returncode}, expected "
                            f"{'failure' if must_fail else 'success'}\n{result.stdout}")

# (a README, whether the check must fail): its length and its lines' widths.
READMES = [("x\n" * 300, False), ("x\n" * 301, True), ("x" * 400 + "\n", False),
           ("x" * 401 + "\n", True)]
for readme, must_fail in READMES:
    with tempfile.TemporaryDirectory() as root:
        plant(root, list(FILES.items()) + [("README.md", readme)])
        result = run(root)
        if (result.returncode != 0) != must_fail:
            failures.append(f"a README of {readme.count(chr(10))} lines, the longest "
                            f"{max(map(len, readme.split(chr(10))))}: exit {result.returncode}")

finish(failures, len(CASES) + len(READMES) + 1)
