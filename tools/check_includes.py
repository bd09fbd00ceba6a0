#!/usr/bin/env python3
"""Fails when a source or a header does not compile on its own.

CI compiles its sources in batches (a unity build), where a source sees every header the
sources before it in its batch included: a missing include then goes unseen until someone
builds one unit per source. This check compiles, with -fsyntax-only and the build's own flags:
  - every source of the repository that the build compiles, alone;
  - every header of the repository that has an include guard and that no source includes
    first (a source whose first include it is already shows it complete), alone in a unit of
    its own (`#include "<header>"` and nothing else), with the flags of a source that includes
    it, or of the nearest source in its folder tree when none does.
Headers without a guard are fragments meant to be included with macros defined (row lists).

The build folder must be configured without batches (-DKRO_UNITY=OFF), so that its
compile_commands.json names each source. Sources generated into the build folder are passed
over (they may need a build step first). Units run in parallel, through ccache when it is
installed (ccache caches -fsyntax-only like a compile).

Usage: check_includes.py BUILD_DIR [ROOT] [--jobs N]
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

HEADER_SUFFIXES = (".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
GUARD = re.compile(r'^\s*#\s*(pragma\s+once|ifndef\s+\w+)', re.M)
ERROR_LINES_SHOWN = 12


def syntax_only(arguments):
    """The compile arguments with the output dropped and -fsyntax-only in place of -c."""
    result = []
    skip_next = False
    for argument in arguments:
        if skip_next:
            skip_next = False
            continue
        if argument in ("-o", "-MF", "-MT", "-MQ"):
            skip_next = True
            continue
        if argument in ("-c", "-MD", "-MMD") or argument.startswith("-o"):
            continue
        result.append(argument)
    return result + ["-fsyntax-only"]


def arguments_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def with_source(arguments, old, new):
    """The arguments with the source file `old` replaced by `new`."""
    return [new if os.path.normpath(a) == os.path.normpath(old) else a for a in arguments]


def tracked_headers(root):
    listed = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True)
    if listed.returncode == 0:
        names = listed.stdout.split()
    else:  # not a checkout (the check's own test): every file under the root
        names = [os.path.relpath(os.path.join(d, f), root)
                 for d, _, files in os.walk(root) for f in files]
    return sorted(n for n in names if n.endswith(HEADER_SUFFIXES))


def candidates(root, source, name):
    """The repository-relative paths an include of `name` in `source` may name."""
    return (name, os.path.relpath(
        os.path.normpath(os.path.join(os.path.dirname(source), name)), root))


def includers(root, sources):
    """(header -> the sources that include it directly, the headers some source includes
    first)."""
    found = {}
    first = set()
    for source in sources:
        try:
            with open(source, errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        for name in INCLUDE.findall(text):
            for candidate in candidates(root, source, name):
                found.setdefault(candidate, []).append(source)
        leading = ANY_INCLUDE.search(text)
        if leading:
            first.update(candidates(root, source, leading.group(1)))
    return found, first


def nearest_source(header, sources_by_folder):
    folder = os.path.dirname(header)
    while True:
        if folder in sources_by_folder:
            return sources_by_folder[folder][0]
        if not folder:
            return None
        folder = os.path.dirname(folder)


def run_unit(label, arguments, directory):
    done = subprocess.run(arguments, cwd=directory, capture_output=True, text=True)
    if done.returncode == 0:
        return None
    lines = (done.stderr or done.stdout).strip().splitlines()
    errors = [line for line in lines if "error" in line] or lines
    return label + ":\n    " + "\n    ".join(errors[:ERROR_LINES_SHOWN])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("root", nargs="?",
                        default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    options = parser.parse_args()
    root = os.path.abspath(options.root)
    build = os.path.abspath(options.build)
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)

    launcher = [shutil.which("ccache")] if shutil.which("ccache") else []
    units = []  # (label, arguments, directory)
    commands = {}  # absolute source path -> (arguments, directory)
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        relative = os.path.relpath(source, root)
        if relative.startswith("..") or not os.path.relpath(source, build).startswith(".."):
            continue  # outside the repository, or generated into the build folder
        if not source.endswith((".cpp", ".cc", ".c")) or source in commands:
            continue
        arguments = arguments_of(entry)
        commands[source] = (arguments, entry["directory"])
        units.append((relative, launcher + syntax_only(arguments), entry["directory"]))

    sources_by_folder = {}
    for source in sorted(commands):
        sources_by_folder.setdefault(os.path.dirname(os.path.relpath(source, root)),
                                     []).append(source)
    included_by, included_first = includers(root, sorted(commands))
    unit_folder = os.path.join(build, "include_check")
    os.makedirs(unit_folder, exist_ok=True)
    headers_checked = 0
    for header in tracked_headers(root):
        if header in included_first:
            continue
        with open(os.path.join(root, header), errors="replace") as f:
            if not GUARD.search(f.read()):
                continue
        users = included_by.get(header) or [nearest_source(header, sources_by_folder)]
        if users[0] is None:
            continue  # no source is built near it (a platform the build leaves out)
        arguments, directory = commands[users[0]]
        unit = os.path.join(unit_folder,
                            hashlib.sha256(header.encode()).hexdigest()[:16] + ".cpp")
        text = f'#include "{header}"\n'
        if not os.path.exists(unit) or open(unit).read() != text:
            with open(unit, "w") as f:
                f.write(text)
        unit_arguments = with_source(arguments, users[0], unit) + ["-I" + root]
        units.append((header, launcher + syntax_only(unit_arguments), directory))
        headers_checked += 1

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for failure in pool.map(lambda unit: run_unit(*unit), units):
            if failure:
                failures.append(failure)
    print(f"check_includes: sources alone {len(commands)}, headers alone {headers_checked}")
    if failures:
        print(f"check_includes: {len(failures)} do not compile on their own:")
        for failure in failures:
            print("  " + failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
