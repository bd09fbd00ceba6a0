#!/usr/bin/env python3
"""The argument-count check fails on a count spelled by hand, naming file and line, and only
then; it also holds the repository itself clean."""
import os
import subprocess
import sys
import tempfile

SCRIPT, REPOSITORY = sys.argv[1], sys.argv[2]
TABLE = (
    "KRO_OPERATION(3, Create, VarLibrary, Built, \"a.cpp\", int32_t, (int32_t count), (count))\n"
    "KRO_OPERATION(6, SetAttributes, VarObjectOrLibrary, Built, \"a.cpp\", int32_t, "
    "(int32_t count, kroobject* handle), (count, handle))\n"
    "KRO_OPERATION(8, GetVersion, None, Intrinsic, \"a.cpp\", int32_t, (), ())\n"
)


def checked(files):
    """Runs the check on a tree holding the operation table and files."""
    with tempfile.TemporaryDirectory() as root:
        files = {"kro311/kro311_operations.h": TABLE, **files}
        for name, text in files.items():
            full = os.path.join(root, name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        return subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True,
                              text=True)


# (case, files, expected exit, texts the report must hold)
CASES = [
    ("miscount through a pointer", {"tests/a_test.cpp": "int x;\nint y = kro_->SetAttributes(6, &h,"
                                    " kA, 2,\n  kA, 5);\n"}, 1, ["tests/a_test.cpp:2:",
                                                                "count 6 and 5 values"]),
    ("right count is still a hand count", {"examples/e.cpp": "kro.Create(2, kKey, path);\n"}, 1,
     ["examples/e.cpp:1:"]),
    ("computed count", {"bench/b.cpp": "k->Create(int32_t(sizeof...(v) + 2), t, h, v...);\n"}, 1,
     ["bench/b.cpp:1:"]),
    ("no values", {"tools/t.cpp": "kro->Create(0);\n"}, 1, ["tools/t.cpp:1:"]),
    ("docs code block", {"docs/d.md": "kro->Create(1, x);\n```cpp\nkro->Create(1, x);\n```\n"}, 1,
     ["docs/d.md:3:"]),
    ("typed fronts", {"tests/b_test.cpp": "kro311::Create(*kro_, kT, &h, kA, 2);\n"
                      "kro311::SetAttributes(*kro_, nullptr, kA, 1);\n"}, 0, []),
    ("another class's member", {"tests/c_test.cpp": "encoder.Create(12000);\n"}, 0, []),
    ("comments and texts", {"tests/d_test.cpp": "// kro->Create(3, a)\nconst char* s = "
                            "\"kro->Create(3, a)\";\n/* kro->SetAttributes(1, h) */\n"}, 0, []),
    ("an operation not in the list", {"tests/e_test.cpp": "kro->GetVersion(1, 2);\n"}, 0, []),
    ("marked count under test", {"tests/f_test.cpp": "// count under test: one short\n"
                                 "kro->Create(1, kT, &h);\n"}, 0, []),
    ("marked but right", {"tests/g_test.cpp": "kro->Create(2, kT, &h);  // count under test\n"}, 1,
     ["tests/g_test.cpp:1:"]),
    ("outside the scanned folders", {"kro311/x.cpp": "kro->Create(5, a);\n"}, 0, []),
]
failures = []
for case, files, expected, texts in CASES:
    result = checked(files)
    if result.returncode != expected:
        failures.append(f"{case}: exit {result.returncode}, expected {expected}\n{result.stdout}")
    for text in texts:
        if text not in result.stdout:
            failures.append(f"{case}: the report lacks {text!r}\n{result.stdout}")
own = subprocess.run([sys.executable, SCRIPT, "--root", REPOSITORY], capture_output=True, text=True)
if own.returncode != 0:
    failures.append(f"the repository has hand counts:\n{own.stdout}")
for line in failures:
    print(line)
sys.exit(1 if failures else 0)
