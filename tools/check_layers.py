#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layers, lowest first: platform; core (runtime, then storage and image side by side);
objects, transform, filters, cubes, profiles, gamut, imagefile, profilegen, analysis,
photofinishing. A layer is a top-level folder of kro311/ with all its concept folders, which
include each other freely (only core's three folders keep the rule above). nuvdrom and setup sit
beside the library and may include any of it. The public headers kro311/kro311.h,
kro311/kro311_names.h, kro311/kro311_operations.h and kro311/kro311_errors.def belong to no
layer.

Usage: check_layers.py [root]   (the repository root; default: this script's parent folder)
"""
import os
import re
import sys

LIBRARY_LAYERS = ["objects", "transform", "filters", "cubes", "profiles", "gamut", "imagefile",
                  "profilegen", "analysis", "photofinishing"]
PUBLIC_HEADERS = {"kro311/kro311.h", "kro311/kro311_names.h", "kro311/kro311_operations.h",
                  "kro311/kro311_errors.def"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]((?:kro311|platform)/[^">]+)[">]', re.M)


def layer_of(path):
    """(folder name, rank, group) of a repository path, or None outside the layers."""
    parts = path.split("/")
    if parts[0] == "platform":
        return ("platform", 0, None)
    if parts[0] in ("nuvdrom", "setup"):
        return (parts[0], 100, None)
    if parts[0] != "kro311" or len(parts) < 3:
        return None
    if parts[1] == "core":
        sub = parts[2] if len(parts) > 3 else "core"
        if sub == "runtime":
            return ("core/runtime", 1, None)
        # storage and image both stand on runtime and do not see each other
        return ("core/" + sub, 2, sub)
    if parts[1] in LIBRARY_LAYERS:
        return (parts[1], 3 + LIBRARY_LAYERS.index(parts[1]), None)
    return None


def allowed(source, header):
    if header in PUBLIC_HEADERS:
        return True
    s, h = layer_of(source), layer_of(header)
    if s is None or h is None:
        return True
    if s[0] == h[0]:
        return True
    if s[1] == h[1]:
        return s[2] is None or s[2] == h[2]
    return h[1] < s[1]


def violations(root):
    found = []
    for top in ("kro311", "platform", "nuvdrom", "setup"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".def")):
                    continue
                full = os.path.join(folder, name)
                source = os.path.relpath(full, root)
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for header in INCLUDE.findall(text):
                    if not allowed(source, header):
                        found.append(f"{source}: includes {header}, a higher layer")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print(f"check_layers: {len(found)} upward include(s)")
        return 1
    print("check_layers: no upward include")
    return 0


if __name__ == "__main__":
    sys.exit(main())
