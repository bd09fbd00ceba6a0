#!/usr/bin/env python3
"""The vector arrangement check passes on the tree and on a well-formed family, and fails on
each way a planted family can leave the arrangement, and when the levels or the families the
headers state disagree with the tree (a new level without its attribute, a family off the
list)."""
import os
import re
import sys
import tempfile

from check_cases import run_check, plant, tree_failures, finish

SCRIPT = sys.argv[1]
TREE = sys.argv[2]

HEADER = "#include <cstdint>\n"
TABLE = """constexpr ZoomVectorKernels kZoomPerLevel[kVectorLevelCount] = {
    {nullptr},
    {&ZoomRowAvx2},
    {&ZoomRowAvx2},
    {&%s},
};
VectorSelection<ZoomVectorKernels>& ZoomVectors() {
"""
LEVELS = "kro311/transform/vector/vector_levels.h"
TARGETS = "platform/vector_targets.h"
with open(os.path.join(TREE, LEVELS), encoding="utf-8") as f:
    # the planted tree's one family is Zoom
    LEVELS_TEXT = re.sub(r"The families, each with its folder:.*?\.\n", "The families, each with "
                         "its folder: Zoom (filters/zoom/).\n", f.read(), flags=re.S)
with open(os.path.join(TREE, TARGETS), encoding="utf-8") as f:
    TARGETS_TEXT = f.read()
NEW_LEVEL = LEVELS_TEXT.replace("kVectorLevelCount = 4", "kVectorLevelCount = 5").replace(
    "kVectorAvx512Vbmi = 3, // KRO_AVX512_VBMI_FEATURES",
    "kVectorAvx512Vbmi = 3, // KRO_AVX512_VBMI_FEATURES\n    kVectorAvx10 = 4, // KRO_AVX10_FEATURES")
GOOD = {
    LEVELS: LEVELS_TEXT,
    TARGETS: TARGETS_TEXT,
    "kro311/filters/zoom/zoom_vectors.h": HEADER,
    "kro311/filters/zoom/zoom_vectors.cpp": TABLE % "ZoomRowAvx512Vbmi",
    "kro311/filters/zoom/zoom_avx2.cpp": "KRO_AVX2 int ZoomRowAvx2();\n",
    "kro311/filters/zoom/zoom_wide_avx512vbmi.cpp": "KRO_AVX512_VBMI int ZoomRowAvx512Vbmi();\n",
}


def run(root):
    return run_check(SCRIPT, root)


failures = tree_failures(SCRIPT, TREE)

# (what is changed in the good family, the file the report must name; None: must pass)
CASES = [
    ({}, None),
    # an attribute of its own instead of the one header's
    ({"kro311/filters/zoom/zoom_avx2.cpp": '#define KRO_AVX2 __attribute__((target("avx2")))\n'},
     "zoom_avx2.cpp"),
    ({"kro311/core/image/pack.cpp": '__attribute__((target("avx2"))) void Pack();\n'},
     "pack.cpp"),
    ({"kro311/core/image/pack.cpp": '__attribute__((target_clones("avx2", "default")))\n'},
     "pack.cpp"),
    # a form marked with another level than its name
    ({"kro311/filters/zoom/zoom_avx2.cpp": "KRO_AVX512 int ZoomRowAvx2();\n"}, "zoom_avx2.cpp"),
    # a marked form outside the naming rule
    ({"kro311/filters/zoom/zoom_vector.cpp": "KRO_AVX2 int ZoomRowAvx2();\n"}, "zoom_vector.cpp"),
    # a form of a family without its selection file beside it
    ({"kro311/filters/other/other_avx2.cpp": "KRO_AVX2 int OtherRowAvx2();\n"}, "other_avx2.cpp"),
    # a form in a row below the level it needs
    ({"kro311/filters/zoom/zoom_vectors.cpp": (TABLE % "ZoomRowAvx2").replace(
        "{&ZoomRowAvx2},\n    {&ZoomRowAvx2},\n    {&ZoomRowAvx2}",
        "{&ZoomRowAvx2},\n    {&ZoomRowAvx512Vbmi},\n    {&ZoomRowAvx2}")}, "zoom_vectors.cpp"),
    # a form in the portable row
    ({"kro311/filters/zoom/zoom_vectors.cpp": (TABLE % "ZoomRowAvx2").replace(
        "{nullptr}", "{&ZoomRowAvx2}")}, "zoom_vectors.cpp"),
    # a form of another family's name, and a table one row short
    ({"kro311/filters/zoom/zoom_vectors.cpp": TABLE % "PanRowAvx2"}, "zoom_vectors.cpp"),
    ({"kro311/filters/zoom/zoom_vectors.cpp": (TABLE % "ZoomRowAvx2").replace(
        "    {&ZoomRowAvx2},\n    {&ZoomRowAvx2},\n", "    {&ZoomRowAvx2},\n")},
     "zoom_vectors.cpp"),
    # no table, no selection
    ({"kro311/filters/zoom/zoom_vectors.cpp": "namespace kro {}\n"}, "zoom_vectors.cpp"),
    # a level the code gains without its attribute; a level count that is not the levels'
    ({LEVELS: NEW_LEVEL}, "kVectorAvx10"),
    ({LEVELS: LEVELS_TEXT.replace("kVectorLevelCount = 4", "kVectorLevelCount = 3")},
     "kVectorLevelCount"),
    # an attribute without its level
    ({TARGETS: TARGETS_TEXT + "#define KRO_AVX10 KRO_TARGET(KRO_AVX2_FEATURES)\n"}, "KRO_AVX10"),
    # a family off the list, and a family on the list without its files
    ({"kro311/filters/pan/pan_vectors.h": HEADER, "kro311/filters/pan/pan_vectors.cpp":
      (TABLE % "ZoomRowAvx2").replace("Zoom", "Pan")}, "the family Pan"),
    ({LEVELS: LEVELS_TEXT.replace("Zoom (filters/zoom/)", "Zoom (filters/zoom/), Pan (filters/pan/)")},
     "pan_vectors.cpp"),
    ({LEVELS: LEVELS_TEXT.replace("The families, each with its folder", "Families")},
     "vector_levels.h"),
]
for change, named in CASES:
    with tempfile.TemporaryDirectory() as root:
        plant(root, {**GOOD, **change})
        result = run(root)
        if (result.returncode != 0) != (named is not None):
            failures.append(f"{sorted(change)}: exit {result.returncode}, expected "
                            f"{'failure' if named else 'success'}\n{result.stdout}")
        elif named is not None and named not in result.stdout:
            failures.append(f"{sorted(change)}: the report does not name {named}\n"
                            f"{result.stdout}")

finish(failures, len(CASES) + 1)
