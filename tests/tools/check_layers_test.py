#!/usr/bin/env python3
"""The layering check passes on the tree and fails on planted upward includes, and on a table of
layers in the map that is not held to itself (two folder cells swapped, two rows swapped, a
folder without its row)."""
import os
import shutil
import sys
import tempfile

from check_cases import run_check, tree_failures, finish

SCRIPT = sys.argv[1]
TREE = sys.argv[2]


def run(root):
    return run_check(SCRIPT, root)


MAP = "docs/architecture.md"
with open(os.path.join(TREE, MAP), encoding="utf-8") as f:
    MAP_TEXT = f.read()


def plant_map(root, text=MAP_TEXT):
    os.makedirs(os.path.join(root, "docs"), exist_ok=True)
    with open(os.path.join(root, MAP), "w", encoding="utf-8") as f:
        f.write(text)


def plant(root, path, include):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(f'#include "{include}"\n')


failures = tree_failures(SCRIPT, TREE)

# (file planted, header it includes, whether the check must fail)
CASES = [
    ("kro311/core/runtime/x.cpp", "kro311/core/storage/stream.h", True),
    ("kro311/core/runtime/x.cpp", "kro311/objects/tables/table.h", True),
    ("kro311/core/storage/x.cpp", "kro311/core/image/image_buffer.h", True),
    ("kro311/core/image/x.cpp", "kro311/core/storage/stream.h", True),
    ("kro311/objects/x.cpp", "kro311/transform/fasttables/fast_table.h", True),
    ("kro311/transform/x.h", "kro311/profiles/icc.h", True),
    ("platform/x.cpp", "kro311/core/runtime/memory.h", True),
    ("kro311/photofinishing/x.cpp", "kro311/imagefile/x.h", False),
    ("kro311/objects/x.cpp", "kro311/core/storage/stream.h", False),
    ("kro311/core/storage/x.cpp", "kro311/core/runtime/memory.h", False),
    ("kro311/core/runtime/x.cpp", "kro311/kro311.h", False),
    ("nuvdrom/x.cpp", "kro311/photofinishing/x.h", False),
    # concept folders: siblings of one layer see each other; a lower layer sees none of a higher's
    ("kro311/profiles/icc/x.cpp", "kro311/profiles/colortag/color_tag.h", False),
    ("kro311/transform/fasttables/vector/x.cpp", "kro311/objects/table4d/table4d.h", False),
    ("kro311/objects/tables/x.cpp", "kro311/transform/fasttables/fast_table.h", True),
    ("kro311/filters/engine/x.h", "kro311/profiles/links/link_cache.h", True),
    # gamut stands on profiles (the mapped tables read colour tags), below imagefile
    ("kro311/gamut/mapping/x.cpp", "kro311/profiles/colortag/color_tag.h", False),
    ("kro311/profiles/icc/x.cpp", "kro311/gamut/boundary/gamut_boundary.h", True),
    # the context's record stands below the rest of the runtime, which stands on it
    ("kro311/core/runtime/context/x.h", "kro311/core/runtime/memory.h", True),
    ("kro311/core/runtime/context/x.h", "kro311/core/runtime/errors/error_frame.h", True),
    ("kro311/core/runtime/errors/x.cpp", "kro311/core/runtime/context/library_context_record.h",
     False),
    ("kro311/core/runtime/x.cpp", "kro311/core/runtime/context/library_hooks.h", False),
]
for path, include, must_fail in CASES:
    with tempfile.TemporaryDirectory() as root:
        plant_map(root)
        plant(root, path, include)
        result = run(root)
        if (result.returncode != 0) != must_fail:
            failures.append(f"{path} including {include}: exit {result.returncode}, "
                            f"expected {'failure' if must_fail else 'success'}")
        if must_fail and path not in result.stdout:
            failures.append(f"{path} including {include}: the report does not name the file")

# Two runtime components that include each other, directly and through a third.
CYCLES = [
    {"kro311/core/runtime/a.h": "kro311/core/runtime/b.h",
     "kro311/core/runtime/b.cpp": "kro311/core/runtime/a.h"},
    {"kro311/core/runtime/a.cpp": "kro311/core/runtime/keys/b.h",
     "kro311/core/runtime/keys/b.cpp": "kro311/core/runtime/paths/c.h",
     "kro311/core/runtime/paths/c.h": "kro311/core/runtime/a.h"},
]
for files in CYCLES:
    with tempfile.TemporaryDirectory() as root:
        plant_map(root)
        for path, include in files.items():
            plant(root, path, include)
        result = run(root)
        if result.returncode == 0 or "include each other" not in result.stdout:
            failures.append(f"a cycle {sorted(files)}: exit {result.returncode}\n{result.stdout}")
# A header and its own source are one component: no cycle.
with tempfile.TemporaryDirectory() as root:
    plant_map(root)
    plant(root, "kro311/core/runtime/a.cpp", "kro311/core/runtime/a.h")
    plant(root, "kro311/core/runtime/a.h", "kro311/core/runtime/b.h")
    if run(root).returncode != 0:
        failures.append("a header and its source taken for a cycle")


def swapped(text, first, second):
    return text.replace(first, "\0").replace(second, first).replace("\0", second)


# (what the map's table becomes, a file planted, what the report must name)
MAP_CASES = [
    (swapped(MAP_TEXT, "| `kro311/filters/` |", "| `kro311/cubes/` |"), None, "rank 4"),
    (swapped(MAP_TEXT, "| 4 | filters | `kro311/filters/` |", "| 5 | cubes | `kro311/cubes/` |"),
     None, "rank 5"),
    (MAP_TEXT.replace("| 7 | gamut | `kro311/gamut/` | profiles and below |\n", ""),
     "kro311/gamut/x.cpp", "kro311/gamut/"),
    (MAP_TEXT.replace("imagefile and below", "gamut and below"), None, "rank 9"),
    ("no table here\n", None, "no table of layers"),
]
for text, planted, named in MAP_CASES:
    with tempfile.TemporaryDirectory() as root:
        plant_map(root, text)
        if planted is not None:
            plant(root, planted, "kro311/kro311.h")
        result = run(root)
        if result.returncode == 0 or named not in result.stdout:
            failures.append(f"a broken table ({named}): exit {result.returncode}\n{result.stdout}")

finish(failures, len(CASES) + len(MAP_CASES) + len(CYCLES) + 2)
