#!/usr/bin/env python3
"""The map check passes on the tree and fails on a map that names what a tree does not hold,
that leaves out a folder holding a file, or that has grown past its size."""
import sys
import tempfile

from check_cases import run_check, plant, tree_failures, finish

SCRIPT = sys.argv[1]
TREE = sys.argv[2]

# A small tree without git: one source file in a concept folder.
SOURCE = ("kro311/objects/tables/table_entries.cpp", "int CreateTable(int length);\n")

# The map line that puts the tree's one folder on the map; every line of CASES carries it.
FOLDER_LINE = "- `tables/`: the Table class."

# (a line of the map, whether the check must fail)
CASES = [
    ("`objects/tables/table_entries.cpp`, `tables/`, `kro311/objects/`", False),
    ("`CreateTable(length)` and the stem `table_entries`", False),
    ("- `gamut/`, to come: `boundary/`, `mapping/`.", False),
    ("`tests/fuzz/<reader>_fuzz.cpp`", False),
    ("`objects/table_entries.cpp`", True),
    ("`kro311/objects/arrays/`", True),
    ("`ScaleStripTo16Bits`", True),
    ("`tables/*_kernels.cpp`", True),
]
# (a whole map, whether the check must fail): the folder lines the map must hold.
MAPS = [(line + "\n" + FOLDER_LINE, must_fail) for line, must_fail in CASES] + [
    # a file's path does not put its folder on the map
    ("`objects/tables/table_entries.cpp` and `CreateTable`", True),
    # a folder named by the end of its path, or whole, is on it
    ("`kro311/objects/tables/`", False),
    ("`objects/tables/`", False),
    # a map past its size
    (FOLDER_LINE + "\n" + "x" * 15001, True),
]


def run(root):
    return run_check(SCRIPT, root)


failures = tree_failures(SCRIPT, TREE)
for line, must_fail in MAPS:
    with tempfile.TemporaryDirectory() as root:
        plant(root, (SOURCE, ("docs/architecture.md", line + "\n")))
        result = run(root)
        if (result.returncode != 0) != must_fail:
            failures.append(f"{line!r}: exit {result.returncode}, expected "
                            f"{'failure' if must_fail else 'success'}\n{result.stdout}")

finish(failures, len(MAPS) + 1)
