#!/usr/bin/env python3
"""The conflict-marker check fails on a planted marker, naming file and line, and only then."""
import os
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]


def git(root, *args):
    subprocess.run(["git", "-C", root, *args], check=True, capture_output=True)


def checked_repository(files, untracked=None):
    """Runs the check on a new repository holding files (tracked) and untracked (not added)."""
    with tempfile.TemporaryDirectory() as root:
        git(root, "init", "-q")
        for name, text in files.items():
            full = os.path.join(root, name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(text)
            git(root, "add", name)
        for name, text in (untracked or {}).items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(text)
        return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


CONFLICT = b"one\n<<<<<<< HEAD\ntwo\n=======\nthree\n>>>>>>> branch\n"
# (case, tracked files, untracked files, expected exit, lines the report must hold)
CASES = [
    ("planted conflict", {"docs/a.md": CONFLICT}, None, 1,
     ["docs/a.md:2:", "docs/a.md:4:", "docs/a.md:6:"]),
    ("clean tree", {"a.cpp": b"int x;\n// ======= a rule, not a marker\n"}, None, 0, []),
    ("marker with a CR line end", {"b.txt": b"x\r\n=======\r\n"}, None, 1, ["b.txt:2:"]),
    ("untracked file is not checked", {"a.cpp": b"int x;\n"}, {"stray.txt": CONFLICT}, 0, []),
    ("binary file is passed over", {"blob.bin": b"\0" + CONFLICT}, None, 0, []),
]
failures = []
for case, files, untracked, expected, lines in CASES:
    result = checked_repository(files, untracked)
    if result.returncode != expected:
        failures.append(f"{case}: exit {result.returncode}, expected {expected}\n{result.stdout}")
    for line in lines:
        if line not in result.stdout:
            failures.append(f"{case}: the report lacks {line!r}\n{result.stdout}")
for line in failures:
    print(line)
print(f"{len(CASES) - len({f.split(':')[0] for f in failures})} passed, "
      f"{len({f.split(':')[0] for f in failures})} failed")
sys.exit(1 if failures else 0)
