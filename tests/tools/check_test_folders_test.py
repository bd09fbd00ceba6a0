#!/usr/bin/env python3
"""The tests-mirror check passes on the tree and fails on a planted source folder without its
tests folder and on a planted tests folder that mirrors no source folder."""
import sys
import tempfile

from check_cases import run_check, plant, tree_failures, finish

SCRIPT = sys.argv[1]
TREE = sys.argv[2]


def run(root):
    return run_check(SCRIPT, root)


failures = tree_failures(SCRIPT, TREE)

GOOD = ["kro311/filters/zoom/zoom.cpp", "tests/filters/zoom/zoom_test.cpp",
        "nuvdrom/drom.cpp", "tests/nuvdrom/drom_test.cpp",
        "platform/scanner_framework/base.cpp", "tests/scanner_framework/base_test.cpp"]
# (files planted beside the good tree, what the report must name; None: must pass)
CASES = [
    ([], None),
    # folders the check passes over: own targets, fixtures, the fuzz targets
    (["tests/filters/oracle/zoom_oracle_test.cpp", "tests/filters/zoom/fixtures/a.tag",
      "tests/fuzz/zoom/zoom_fuzz.cpp"], None),
    (["kro311/filters/pan/pan.cpp"], "kro311/filters/pan/"),
    (["kro311/filters/zoom/vector/zoom_avx2.cpp"], "kro311/filters/zoom/vector/"),
    (["tests/filters/pan/pan_test.cpp"], "tests/filters/pan/"),
    (["tests/scanner_framework/extra/x_test.cpp"], "tests/scanner_framework/extra/"),
]
for planted, named in CASES:
    with tempfile.TemporaryDirectory() as root:
        plant(root, [(path, "\n") for path in GOOD + planted])
        result = run(root)
        if (result.returncode != 0) != (named is not None):
            failures.append(f"{planted}: exit {result.returncode}, expected "
                            f"{'failure' if named else 'success'}\n{result.stdout}")
        elif named is not None and named not in result.stdout:
            failures.append(f"{planted}: the report does not name {named}\n{result.stdout}")

finish(failures, len(CASES) + 1)
