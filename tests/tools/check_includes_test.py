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
    # Sources that include a header from outside the tree first, enough of them for it to be
    # precompiled: the precompiled header must not lend its includes to a source that includes
    # a header of the tree before it, nor its names to one that never includes it.
    "lib/lead_a.cpp": "// leads with it\n#include <outside.h>\nint A() { return Outside(); }\n",
    "lib/lead_b.cpp": "/* leads\n   with it */\n#include <outside.h>\n"
                      "int B() { return int(std::vector<int>{1}.size()) + Outside(); }\n",
    "lib/lead_c.cpp": "#include <outside.h>\nint C() { return Outside(); }\n",
    "lib/lead_d.cpp": "#include <outside.h>\nint D() { return Outside(); }\n",
    "lib/late.h": "#pragma once\n@VECTOR@\ninline std::vector<int> Late() { return {2}; }\n",
    "lib/late.cpp": '#include "lib/late.h"\n#include <outside.h>\n'
                    "int E() { return int(Late().size()) + Outside(); }\n",
    "lib/never.cpp": "@OUTSIDE@\nint F() { return Outside(); }\n",
    # Sources whose first include is a header of the tree that starts, after its guard, with
    # the outside header: they start from the same precompiled header.
    "lib/via.h": "#ifndef VIA_H\n#define VIA_H\n#include <outside.h>\n"
                 "inline int Via() { return Outside(); }\n#endif\n",
    **{f"lib/via_{n}.cpp": f'#include "lib/via.h"\nint V{n}() {{ return Via(); }}\n'
       for n in range(4)},
    "outside/outside.h": "#pragma once\n#include <vector>\ninline int Outside() { return 3; }\n",
    # Without a guard a header is not precompiled: the source's own include of it would define
    # everything again.
    "outside/unguarded.h": "inline int Unguarded() { return 4; }\n",
    **{f"lib/unguarded_{n}.cpp": f"#include <unguarded.h>\nint U{n}() {{ return Unguarded(); }}\n"
       for n in range(4)},
}


def write_tree(root, complete):
    for path, text in FILES.items():
        text = text.replace("@VECTOR@", "#include <vector>" if complete else "")
        text = text.replace("@ANSWER@", '#include "lib/answer.h"' if complete else "")
        text = text.replace("@OUTSIDE@", "#include <outside.h>" if complete else "")
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    build = os.path.join(root, "build")
    os.makedirs(build, exist_ok=True)
    # outside/ stands for a folder of installed headers: the build's, not the tree's. The
    # sanitizer makes every compile read its ignore list, as in CI's include build.
    outside = os.path.join(os.path.dirname(root), os.path.basename(root) + "-outside")
    os.makedirs(outside, exist_ok=True)
    for name in ("outside.h", "unguarded.h"):
        os.replace(os.path.join(root, "outside", name), os.path.join(outside, name))
    os.rmdir(os.path.join(root, "outside"))
    entries = [{"directory": build, "file": os.path.join(root, path),
                "command": f"{COMPILER} -std=c++20 -Wall -Werror -fsanitize=address -I{root} "
                           f"-isystem {outside} -c "
                           f"{os.path.join(root, path)} -o {path}.o"}
               for path in FILES if path.endswith(".cpp")]
    with open(os.path.join(build, "compile_commands.json"), "w") as f:
        json.dump(entries, f)
    return build


def run(root, build, *extra):
    return subprocess.run([sys.executable, SCRIPT, build, root, "--jobs", "2", *extra],
                          capture_output=True, text=True)


def write_finished_build(root):
    """A build folder that compiled lib/caller.cpp alone and opened a unity batch with
    lib/never.cpp (a finished build, which shows both compile alone)."""
    built = os.path.join(root, "built")
    os.makedirs(os.path.join(built, "unity"), exist_ok=True)
    batch = os.path.join(built, "unity", "lib_0.cpp")
    with open(batch, "w") as f:
        f.write('#include "lib/never.cpp"\n#include "lib/caller.cpp"\n')
    entries = [{"directory": built, "file": path, "command": f"{COMPILER} -c {path}"}
               for path in (os.path.join(root, "lib/caller.cpp"), batch,
                            os.path.join(built, "paths.cpp"))]
    with open(os.path.join(built, "compile_commands.json"), "w") as f:
        json.dump(entries, f)
    return built


failures = []
with tempfile.TemporaryDirectory() as top:
    root = os.path.join(top, "tree")
    build = write_tree(root, complete=False)
    broken = run(root, build)
    if broken.returncode == 0:
        failures.append("passed a tree with four missing includes:\n" + broken.stdout)
    for name in ("lib/values.h", "lib/caller.cpp", "lib/late.cpp", "lib/never.cpp"):
        if name + ":" not in broken.stdout:
            failures.append(f"did not name {name}:\n{broken.stdout}")
    for name in ("lib/rows.h", "lib/answer.cpp", "lib/first.cpp", "lib/values_user.cpp",
                 "lib/lead_a.cpp", "lib/lead_b.cpp", "lib/lead_c.cpp", "lib/lead_d.cpp",
                 "lib/unguarded_0.cpp", "lib/via_0.cpp"):
        if name + ":" in broken.stdout:
            failures.append(f"named {name}, which compiles alone or is a fragment:\n"
                            + broken.stdout)
    # answer.h, first.h and late.h are their sources' first includes, so only values.h runs
    # alone.
    if "sources alone 18 (0 compiled alone by a build already), headers alone 1" \
            not in broken.stdout:
        failures.append("did not count 18 sources and 1 header:\n" + broken.stdout)
    # clang precompiles the outside header for the eight sources that start with it, four
    # through lib/via.h.
    precompiled = "<outside.h> precompiled for 8 sources"
    if ("clang" in os.path.basename(COMPILER)) != (precompiled in broken.stdout):
        failures.append(f"precompiled <outside.h> where it should not, or not where it "
                        f"should:\n{broken.stdout}")
    if "<unguarded.h> precompiled" in broken.stdout:
        failures.append(f"precompiled a header without a guard:\n{broken.stdout}")

    # What a finished build compiled alone is left to it: the others are still checked.
    shown = run(root, build, "--shown-by", write_finished_build(root))
    for name in ("lib/caller.cpp", "lib/never.cpp"):
        if name + ":" in shown.stdout:
            failures.append(f"checked {name}, which the build compiled alone:\n{shown.stdout}")
    if shown.returncode == 0 or "lib/late.cpp:" not in shown.stdout or \
            "sources alone 18 (2 compiled alone by a build already)" not in shown.stdout:
        failures.append("did not check the rest beside a finished build:\n" + shown.stdout)

    build = write_tree(root, complete=True)
    whole = run(root, build)
    if whole.returncode != 0:
        failures.append("failed the complete tree:\n" + whole.stdout + whole.stderr)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
