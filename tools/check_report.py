"""What every check under tools/ shares: the repository root it reads and the way it reports.

A check is a function from the root to a list of findings, one line each; `run` prints them and
a summary line `<check>: <summary>` and answers the exit code (1 when anything was found).
"""
import os
import sys


def repository_root(argv=None):
    """The root given as the first argument, else the parent folder of tools/."""
    argv = sys.argv if argv is None else argv
    if len(argv) > 1:
        return argv[1]
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(name, violations, summary, argv=None):
    """Runs `violations(root)`, prints what it found and `summary(count)`; the exit code."""
    found = violations(repository_root(argv))
    for line in found:
        print(line)
    print(f"{name}: {summary(len(found))}")
    return 1 if found else 0
