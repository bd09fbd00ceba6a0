"""What the tests of the repository's checks share: running the check under test on a tree,
planting a tree of files for it, the check's verdict on the repository itself, and the closing
line that counts the cases."""
import os
import subprocess
import sys


def run_check(script, root, *extra):
    return subprocess.run([sys.executable, script, root, *extra], capture_output=True, text=True)


def plant(root, files):
    """Writes each path and text of `files` (a dict, or pairs) under `root`."""
    for path, text in files.items() if isinstance(files, dict) else files:
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def tree_failures(script, tree):
    """The check passes on the repository as it is."""
    result = run_check(script, tree)
    return [] if result.returncode == 0 else ["the tree itself:\n" + result.stdout]


def finish(failures, cases):
    """Prints each failure and the line that counts the cases, and exits with the verdict."""
    for line in failures:
        print(line)
    print(f"{cases - len(failures)} passed, {len(failures)} failed")
    sys.exit(1 if failures else 0)
