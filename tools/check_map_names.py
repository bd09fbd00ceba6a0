#!/usr/bin/env python3
"""Fails when docs/architecture.md names a file, folder or identifier the tree does not hold, or
leaves out a folder of the library, the platform, the driver or the stub that holds a file.

Every `backticked` span is read. A span that looks like a path must be the end of a tracked
file's or folder's path (`tables/table_entries.cpp`, `core/runtime/`, `drom_*.cpp`); every other
identifier in a span must occur as a word in a tracked source file or be a file's stem.
Placeholders in <angle brackets> are skipped, and so are folders in a table row or sentence that
says they are to come. A folder is on the map when a span that looks like a path ends its path
(`tables/` names kro311/objects/tables/).

Usage: check_map_names.py [root]   (the repository root; default: this script's parent folder)
"""
import fnmatch
import os
import re
import subprocess
import sys

from check_report import repository_root

SOURCE_ENDINGS = (".h", ".cpp", ".c", ".def", ".py", ".cmake", ".txt", ".sh", ".map", ".in")
PATH_ENDINGS = (".h", ".cpp", ".def", ".py", ".md", ".sh", ".txt", ".map", ".cmake")
# The trees whose folders the map must list.
MAPPED_TREES = ("kro311/", "platform/", "nuvdrom/", "setup/")
SPAN = re.compile(r"`([^`]+)`")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# A table row, or a sentence of prose (list items run on across their wrapped lines).
UNIT = re.compile(r"^\|.*$|[^|\n](?:[^.|]|\.(?!\s))*(?:\.|$)", re.M)


def tracked_paths(root):
    listing = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True)
    if listing.returncode == 0:
        out = listing.stdout.split()
    else:  # a tree without git: every file outside build folders
        out = [os.path.relpath(os.path.join(folder, name), root)
               for folder, subfolders, names in os.walk(root)
               if not os.path.relpath(folder, root).startswith(("build", ".git"))
               for name in names]
    paths = set(out)
    for path in out:
        parts = path.split("/")
        paths.update("/".join(parts[:i]) + "/" for i in range(1, len(parts)))
    return out, paths


def names_path(span, paths):
    pattern = span.removeprefix("./").removeprefix("../")
    forms = {pattern, pattern.rstrip("/") + "/"}
    return any(fnmatch.fnmatch(p, f) or fnmatch.fnmatch(p, "*/" + f) for p in paths for f in forms)


def span_folders(span, folders):
    pattern = span.removeprefix("./").removeprefix("../").rstrip("/") + "/"
    return {p for p in folders if fnmatch.fnmatch(p, pattern) or fnmatch.fnmatch(p, "*/" + pattern)}


MAP_MOST_BYTES = 15000


def looks_like_path(span):
    return " " not in span and ("/" in span or span.endswith(PATH_ENDINGS))


def main():
    root = repository_root()
    files, paths = tracked_paths(root)
    # a file's stem (`drom_scan_read`) names the file
    words = {os.path.splitext(os.path.basename(f))[0] for f in files}
    for f in files:
        if f.endswith(SOURCE_ENDINGS) and not f.startswith("docs/"):
            with open(os.path.join(root, f), encoding="utf-8", errors="replace") as source:
                words.update(WORD.findall(source.read()))
    with open(os.path.join(root, "docs", "architecture.md"), encoding="utf-8") as doc:
        text = doc.read()
    missing = []
    # folders that hold a tracked file directly, in the mapped trees
    folders = {os.path.dirname(f) + "/" for f in files if f.startswith(MAPPED_TREES)}
    mapped = set()
    for unit in UNIT.findall(text):
        planned = "to come" in unit.lower()
        for span in SPAN.findall(unit):
            if "<" in span:
                continue
            if looks_like_path(span):
                mapped |= span_folders(span, folders)
                if not names_path(span, paths) and not (planned and span.endswith("/")):
                    missing.append(span)
                continue
            missing.extend(f"{w} (in `{span}`)" for w in WORD.findall(span) if w not in words)
    unmapped = sorted(folders - mapped)
    for name in missing:
        print(f"docs/architecture.md: {name} is not in the tree")
    for folder in unmapped:
        print(f"docs/architecture.md: the folder {folder} is not on the map")
    # A map read in one sitting: past this it wants trimming, not growing.
    too_long = len(text.encode("utf-8")) > MAP_MOST_BYTES
    if too_long:
        print(f"docs/architecture.md: {len(text.encode('utf-8'))} bytes, more than {MAP_MOST_BYTES}")
    print(f"check_map_names: {len(missing)} missing name(s), {len(unmapped)} folder(s) off the map")
    return 1 if missing or unmapped or too_long else 0


if __name__ == "__main__":
    sys.exit(main())
