#!/usr/bin/env python3
"""The include check fails on a header or a source that compiles only after other files'
includes (as in a unity batch), names each, and passes once their includes are there."""
import json
import os
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]
COMPILER = sys.argv[2]

# The tree: a header that uses std::vector without including it, a source that calls a
# function whose header it never includes, a fragment without a guard (not checked alone), and
# a header that a source includes first (checked through that source).
FILES = {
    "lib/answer.h": "#pragma once\nint Answer();\n",
    "lib/answer.cpp": '#include "lib/answer.h"\nint Answer() { return 42; }\n',
    "lib/values.h": "#pragma once\n@VECTOR@\ninline std::vector<int> Values() { return {1}; }\n",
    "lib/values_user.cpp": "#include <vector>\n#include \"lib/values.h\"\n"
                           "int Count() { return int(Values().size()); }\n",
    "lib/caller.cpp": "@ANSWER@\nint Twice() { return 2 * Answer(); }\n",
    "lib/rows.h": "ROW(1)\nROW(2)\n",
    "lib/first.h": "#pragma once\ninline int First() { return 1; }\n",
    "lib/first.cpp": '#include "lib/first.h"\nint UseFirst() { return First(); }\n',
}


def write_tree(root, complete):
    for path, text in FILES.items():
        text = text.replace("@VECTOR@", "#include <vector>" if complete else "")
        text = text.replace("@ANSWER@", '#include "lib/answer.h"' if complete else "")
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    build = os.path.join(root, "build")
    os.makedirs(build, exist_ok=True)
    entries = [{"directory": build, "file": os.path.join(root, path),
                "command": f"{COMPILER} -std=c++20 -Wall -Werror -I{root} -c "
                           f"{os.path.join(root, path)} -o {path}.o"}
               for path in FILES if path.endswith(".cpp")]
    with open(os.path.join(build, "compile_commands.json"), "w") as f:
        json.dump(entries, f)
    return build


def run(root, build):
    return subprocess.run([sys.executable, SCRIPT, build, root, "--jobs", "2"],
                          capture_output=True, text=True)


failures = []
with tempfile.TemporaryDirectory() as root:
    build = write_tree(root, complete=False)
    broken = run(root, build)
    if broken.returncode == 0:
        failures.append("passed a tree with two missing includes:\n" + broken.stdout)
    for name in ("lib/values.h", "lib/caller.cpp"):
        if name + ":" not in broken.stdout:
            failures.append(f"did not name {name}:\n{broken.stdout}")
    for name in ("lib/rows.h", "lib/answer.cpp", "lib/first.cpp", "lib/values_user.cpp"):
        if name + ":" in broken.stdout:
            failures.append(f"named {name}, which compiles alone or is a fragment:\n"
                            + broken.stdout)
    # answer.h and first.h are their sources' first includes, so only values.h runs alone.
    if "sources alone 4, headers alone 1" not in broken.stdout:
        failures.append("did not count 4 sources and 1 header:\n" + broken.stdout)

    build = write_tree(root, complete=True)
    whole = run(root, build)
    if whole.returncode != 0:
        failures.append("failed the complete tree:\n" + whole.stdout + whole.stderr)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
