#!/usr/bin/env python3
"""The layering check passes on the tree and fails on planted upward includes."""
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]
TREE = sys.argv[2]


def run(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


def plant(root, path, include):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(f'#include "{include}"\n')


failures = []
result = run(TREE)
if result.returncode != 0:
    failures.append("the tree itself:\n" + result.stdout)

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
]
for path, include, must_fail in CASES:
    with tempfile.TemporaryDirectory() as root:
        plant(root, path, include)
        result = run(root)
        if (result.returncode != 0) != must_fail:
            failures.append(f"{path} including {include}: exit {result.returncode}, "
                            f"expected {'failure' if must_fail else 'success'}")
        if must_fail and path not in result.stdout:
            failures.append(f"{path} including {include}: the report does not name the file")

for line in failures:
    print(line)
print(f"{len(CASES) + 1 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
