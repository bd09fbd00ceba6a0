#!/usr/bin/env python3
"""The opening-line check passes on sources that open with prose and fails on one that opens with
an include, a guard, a tool's directive or a comment of a word or two."""
import sys
import tempfile

from check_cases import run_check, plant, tree_failures, finish

SCRIPT = sys.argv[1]
TREE = sys.argv[2]

GOOD = "// The sums of two numbers, for the tests.\n#include <cstdint>\n"


def run(root):
    return run_check(SCRIPT, root)


failures = tree_failures(SCRIPT, TREE)
# (what a planted file opens with, where it is, whether the check must fail)
CASES = [
    (GOOD, "kro311/filters/sum.cpp", False),
    (GOOD, "platform/sum.h", False),
    ('#include "kro311/filters/sum.h"\n', "kro311/filters/sum.cpp", True),
    ("#ifndef SUM_H\n#define SUM_H\n", "nuvdrom/sum.h", True),
    ("// clang-format off\n// The rows.\n", "kro311/rows.def", True),
    ("// Sums.\n", "setup/sum.cpp", True),
    ("\n// The sums of two numbers.\n", "kro311/sum.cpp", True),
    # outside the trees it reads
    ('#include "x.h"\n', "tests/sum_test.cpp", False),
]
for text, path, must_fail in CASES:
    with tempfile.TemporaryDirectory() as root:
        plant(root, [(path, text)])
        result = run(root)
        if (result.returncode != 0) != must_fail:
            failures.append(f"{path} opening {text[:30]!r}: exit {result.returncode}")
        elif must_fail and path not in result.stdout:
            failures.append(f"{path}: the report does not name it\n{result.stdout}")

finish(failures, len(CASES) + 1)
