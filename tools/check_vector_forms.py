#!/usr/bin/env python3
"""Fails where the library's vector code leaves its one arrangement (vector_levels.h).

A family with stem `<stem>` (CamelCase `<Family>`) keeps, in one folder, `<stem>_vectors.h`,
`<stem>_vectors.cpp` and its forms `<stem>[_<part>]_<level>.cpp`, level one of avx2, avx512,
avx512vbmi. Refused:
  - a target attribute (`target("avx...")`, `target_clones`) or a `#define KRO_AVX...` outside
    platform/vector_targets.h;
  - a form file without its family's two files beside it, or marked with another level's
    attribute than its name says;
  - a `<stem>_vectors.cpp` whose table `k<Family>PerLevel` is missing, whose first row holds a
    form, or whose row of level L names a form that is not `<Family>...<Level>` for a level at
    most L: a form in a row below what it needs would run on a processor without its
    instructions.

Usage: check_vector_forms.py [root]   (the repository root; default: this script's parent folder)
"""
import os
import re
import sys

# file suffix, the form names' suffix, the attribute, the first level that runs it
LEVELS = [
    ("avx512vbmi", "Avx512Vbmi", "KRO_AVX512_VBMI", 3),
    ("avx512", "Avx512", "KRO_AVX512", 2),
    ("avx2", "Avx2", "KRO_AVX2", 1),
]
TARGETS_HEADER = "platform/vector_targets.h"
ATTRIBUTE = re.compile(r'target\s*\(\s*"avx|target_clones\s*\(|#\s*define\s+KRO_AVX')
MARK = re.compile(r"\bKRO_AVX(?:2|512|512_VBMI)\b")


def camel(stem):
    return "".join(part[:1].upper() + part[1:] for part in stem.split("_"))


def level_of_file(name):
    """(suffix, name suffix, attribute, level) of a form file's name, or None."""
    base = name[: -len(".cpp")]
    for level in LEVELS:
        if base.endswith("_" + level[0]):
            return level
    return None


def level_of_form(function):
    for _, suffix, _, level in LEVELS:
        if function.endswith(suffix):
            return level
    return None


def rows_of(table_text):
    """The top-level brace groups of an initialiser list."""
    rows, depth, start = [], 0, 0
    for i, c in enumerate(table_text):
        if c == "{":
            if depth == 0:
                start = i + 1
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                rows.append(table_text[start:i])
    return rows


def check_selection(path, stem, text, found):
    family = camel(stem)
    table = re.search(r"\bk" + family + r"PerLevel\s*\[\s*kVectorLevelCount\s*\]\s*=\s*\{(.*?)\n\};",
                      text, re.S)
    if table is None:
        found.append(f"{path}: no table k{family}PerLevel[kVectorLevelCount]")
        return
    rows = rows_of(table.group(1))
    if len(rows) != 4:
        found.append(f"{path}: k{family}PerLevel spells {len(rows)} rows, not one a level")
    for row_level, row in enumerate(rows):
        for form in re.findall(r"&?\s*(\w+)", row):
            if form == "nullptr":
                continue
            needs = level_of_form(form)
            if not form.startswith(family) or needs is None:
                found.append(f"{path}: {form} in k{family}PerLevel is not named "
                             f"{family}<Kernel><Level>")
            elif needs > row_level:
                found.append(f"{path}: {form} needs level {needs}, in the row of level {row_level}")
    if not re.search(r"\b" + family + r"Vectors\s*\(\s*\)\s*\{", text):
        found.append(f"{path}: no selection {family}Vectors()")


def violations(root):
    found = []
    for top in ("kro311", "platform"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            names = set(files)
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                full = os.path.join(folder, name)
                path = os.path.relpath(full, root)
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                if path != TARGETS_HEADER and ATTRIBUTE.search(text):
                    found.append(f"{path}: a target attribute defined outside {TARGETS_HEADER}")
                if name.endswith("_vectors.cpp"):
                    check_selection(path, name[: -len("_vectors.cpp")], text, found)
                if not name.endswith(".cpp"):
                    continue
                level = level_of_file(name)
                marks = set(MARK.findall(text))
                if level is None:
                    if marks:
                        found.append(f"{path}: marked {', '.join(sorted(marks))} but not named "
                                     "<stem>_<level>.cpp")
                    continue
                if marks - {level[2]}:
                    found.append(f"{path}: marked {', '.join(sorted(marks - {level[2]}))}, "
                                 f"not {level[2]} as its name says")
                base = name[: -len(".cpp") - len(level[0]) - 1]
                parts = base.split("_")
                stems = ["_".join(parts[:i]) for i in range(len(parts), 0, -1)]
                if not any(s + "_vectors.h" in names and s + "_vectors.cpp" in names
                           for s in stems):
                    found.append(f"{path}: no <stem>_vectors.h and .cpp beside it")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))
    found = violations(root)
    for line in found:
        print(line)
    print(f"check_vector_forms: {len(found)} place(s) off the arrangement")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
