#!/usr/bin/env python3
"""Fails when tests/ does not mirror the source folders, folder for folder.

Every folder of kro311/ that holds a source file has its folder under tests/ (kro311/a/b/ is
tests/a/b/), and every folder under tests/ that holds a file is the mirror of a source folder:
of kro311/ (tests/a/b/ is kro311/a/b/), or of the driver, the stub and the platform
(tests/nuvdrom/, tests/setup/, tests/platform/ and tests/scanner_framework/ for
platform/scanner_framework/). Passed over: the folders of what is not a subsystem's tests
(tests/fuzz/, tests/host/, tests/tools/) and, inside a subsystem's tests, the folders that build
targets of their own (oracle/, modules/, simulator/, library/, programs/: tests/CMakeLists.txt)
and those of the files the tests read (fixtures/).

Usage: check_test_folders.py [root]   (the repository root; default: this script's parent folder)
"""
import os
import sys

from check_report import run

SOURCE_ENDINGS = (".h", ".cpp", ".def")
NOT_SUBSYSTEMS = ("fuzz", "host", "tools")
OWN_TARGET_FOLDERS = {"oracle", "modules", "simulator", "library", "programs", "fixtures"}
# tests/<first part> mirrors these folders instead of kro311/<first part>.
BESIDE = {"nuvdrom": "nuvdrom", "setup": "setup", "platform": "platform",
          "scanner_framework": "platform/scanner_framework"}


def folders_with_files(root, top, endings=None):
    found = set()
    base = os.path.join(root, top)
    for folder, _, files in os.walk(base):
        if any(endings is None or f.endswith(endings) for f in files):
            found.add(os.path.relpath(folder, base).replace(os.sep, "/"))
    return found


def mirrored_source(test_folder):
    parts = test_folder.split("/")
    if parts[0] in BESIDE:
        return "/".join([BESIDE[parts[0]]] + parts[1:])
    return "kro311/" + test_folder


def violations(root):
    found = []
    for folder in sorted(folders_with_files(root, "kro311", SOURCE_ENDINGS) - {"."}):
        if not os.path.isdir(os.path.join(root, "tests", folder)):
            found.append(f"kro311/{folder}/: no tests/{folder}/ beside its sources")
    for folder in sorted(folders_with_files(root, "tests") - {"."}):
        parts = folder.split("/")
        if parts[0] in NOT_SUBSYSTEMS or OWN_TARGET_FOLDERS & set(parts):
            continue
        source = mirrored_source(folder)
        if not os.path.isdir(os.path.join(root, source)):
            found.append(f"tests/{folder}/: mirrors no source folder ({source}/)")
    return found


if __name__ == "__main__":
    sys.exit(run("check_test_folders", violations,
                 lambda n: f"{n} folder(s) not mirrored" if n else "tests/ mirrors the sources"))
