#!/usr/bin/env python3
"""The formatting check passes on formatted sources and names a tracked source clang-format
would change, in every file mode and in the --since mode."""
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]
TREE = sys.argv[2]

FORMATTED = "int Sum(int a, int b) {\n    return a + b;\n}\n"
UNFORMATTED = "int Sum(int a,int b){return a+b;}\n"


def run(root, *extra):
    return subprocess.run([sys.executable, SCRIPT, root, *extra], capture_output=True, text=True)


def repository(root, files):
    shutil.copy(os.path.join(TREE, ".clang-format"), root)
    for name, text in files.items():
        full = os.path.join(root, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    git = ["git", "-C", root, "-c", "user.name=t", "-c", "user.email=t@t"]
    subprocess.run(git[:3] + ["init", "-q"], check=True)
    subprocess.run(git + ["add", "-A"], check=True)
    subprocess.run(git + ["commit", "-qm", "files"], check=True)


failures = []
# (files, extra arguments, the file the report must name; None: must pass)
CASES = [
    ({"kro311/sum.cpp": FORMATTED, "kro311/sum.h": FORMATTED}, [], None),
    ({"kro311/sum.cpp": FORMATTED, "kro311/bad.h": UNFORMATTED}, [], "kro311/bad.h"),
    ({"kro311/bad.cpp": UNFORMATTED, "docs/notes.md": UNFORMATTED}, [], "kro311/bad.cpp"),
    # committed before the base: passed over with --since HEAD
    ({"kro311/bad.cpp": UNFORMATTED}, ["--since", "HEAD"], None),
]
for files, extra, named in CASES:
    with tempfile.TemporaryDirectory() as root:
        repository(root, files)
        result = run(root, *extra)
        if (result.returncode != 0) != (named is not None):
            failures.append(f"{sorted(files)} {extra}: exit {result.returncode}\n{result.stdout}")
        elif named is not None and named not in result.stdout:
            failures.append(f"{sorted(files)}: the report does not name {named}\n{result.stdout}")
# a change since the base that is off the format is named
with tempfile.TemporaryDirectory() as root:
    repository(root, {"kro311/sum.cpp": FORMATTED})
    with open(os.path.join(root, "kro311", "sum.cpp"), "w") as f:
        f.write(UNFORMATTED)
    result = run(root, "--since", "HEAD")
    if result.returncode == 0 or "kro311/sum.cpp" not in result.stdout:
        failures.append(f"a changed file off the format passed\n{result.stdout}")

for line in failures:
    print(line)
print(f"{len(CASES) + 1 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
