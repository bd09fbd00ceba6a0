#!/usr/bin/env python3
"""Fails when a tracked file holds a merge-conflict marker, naming each file and line.

A marker is a line that starts with seven '<' or '>' and a space, or is seven '=' alone: what
git writes into a file whose merge it could not finish. Binary files are passed over.

Usage: check_conflict_markers.py [root]   (a git work tree; default: this script's parent folder)
"""
import os
import re
import subprocess
import sys

from check_report import run

MARKER = re.compile(rb"^(<{7} |>{7} |={7}$)")


def tracked_files(root):
    listing = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True,
                             check=True).stdout
    return [name.decode("utf-8", "replace") for name in listing.split(b"\0") if name]


def markers(root):
    found = []
    for name in tracked_files(root):
        path = os.path.join(root, name)
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        if b"\0" in data:
            continue
        for number, line in enumerate(data.split(b"\n"), start=1):
            if MARKER.match(line.rstrip(b"\r")):
                found.append(f"{name}:{number}: merge-conflict marker "
                             f"{line[:7].decode('ascii')}")
    return found


if __name__ == "__main__":
    sys.exit(run("check_conflict_markers", markers,
                 lambda n: f"{n} marker(s) in tracked files" if n else "none"))
