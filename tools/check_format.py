#!/usr/bin/env python3
"""Fails on a tracked C or C++ source that clang-format (with the repository's .clang-format)
would change.

Every tracked .h, .cpp and .c file is checked, in batches run side by side; a source
clang-format would rewrite is named with the count of places it would change. One pass over the
tree takes seconds, so CI checks every file rather than those a change touched. `--since REV` checks only the files changed since REV (and the untracked ones), for a
quick look before a commit. Formatting is clang-format's: run `clang-format -i FILE`.

Usage: check_format.py [root] [--since REV] [--jobs N]
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys

from check_report import run

SOURCE_ENDINGS = (".h", ".cpp", ".c")


def sources(root, since):
    def git(*args):
        out = subprocess.run(["git", "-C", root, *args], capture_output=True, text=True)
        return out.stdout.split() if out.returncode == 0 else []
    if since is None:
        names = git("ls-files")
    else:
        names = git("diff", "--name-only", "--diff-filter=d", since) + git(
            "ls-files", "--others", "--exclude-standard")
    return sorted({n for n in names if n.endswith(SOURCE_ENDINGS)
                   and os.path.isfile(os.path.join(root, n))})


BATCH = 50
REPORT = re.compile(r"^(.+?):(\d+):\d+: (?:error|warning): code should be clang-formatted", re.M)


def unformatted(root, names):
    """{name: places clang-format would change} of one batch of files."""
    result = subprocess.run(["clang-format", "--style=file", "--dry-run", "--Werror", *names],
                            capture_output=True, text=True, cwd=root)
    places = {}
    for path, _ in REPORT.findall(result.stderr):
        name = os.path.relpath(os.path.join(root, path), root)
        places[name] = places.get(name, 0) + 1
    if result.returncode != 0 and not places:
        places = {name: -1 for name in names}
    return places


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("root", nargs="?")
    parser.add_argument("--since")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()

    def violations(root):
        if shutil.which("clang-format") is None:
            return ["clang-format is not installed"]
        names = sources(root, args.since)
        batches = [names[i:i + BATCH] for i in range(0, len(names), BATCH)]
        places = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for found in pool.map(lambda batch: unformatted(root, batch), batches):
                places.update(found)
        return [f"{name}: clang-format " +
                ("fails" if count < 0 else f"would change it in {count} place(s)")
                for name, count in sorted(places.items())]

    return run("check_format", violations,
               lambda n: f"{n} source(s) off .clang-format" if n else "every source formatted",
               [sys.argv[0]] + ([args.root] if args.root else []))


if __name__ == "__main__":
    sys.exit(main())
