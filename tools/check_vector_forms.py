#!/usr/bin/env python3
"""Fails where the library's vector code leaves its one arrangement (vector_levels.h).

A family with stem `<stem>` (CamelCase `<Family>`) keeps, in one folder, `<stem>_vectors.h`,
`<stem>_vectors.cpp` and its forms `<stem>[_<part>]_<level>.cpp`. The levels are read from the
header the code uses: the enumerators `kVector<Level>` of `VectorLevel` in
kro311/transform/vector/vector_levels.h (level 0 is the portable code), each with the comment
naming its feature list `KRO_<LEVEL>_FEATURES`, whose attribute `KRO_<LEVEL>` is defined from it
in platform/vector_targets.h; the families are that header's list "The families, each with its
folder: <Family> (<folder>/), ...". Refused:
  - a level without its feature list and attribute in platform/vector_targets.h, an attribute
    there without its level, or a level count that is not the enumerators';
  - a family on the list without its `<stem>_vectors.cpp` in its folder, or a
    `<stem>_vectors.cpp` whose family is not on the list;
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

from check_report import run

LEVELS_HEADER = "kro311/transform/vector/vector_levels.h"
TARGETS_HEADER = "platform/vector_targets.h"
ATTRIBUTE = re.compile(r'target\s*\(\s*"avx|target_clones\s*\(|#\s*define\s+KRO_AVX')
ENUM = re.compile(r"enum\s+VectorLevel\b[^{]*\{(.*?)\};", re.S)
ENUMERATOR = re.compile(r"\bkVector(\w+)\s*=\s*(\d+)\s*,?[ \t]*(?://[ \t]*(\w+))?")
LEVEL_COUNT = re.compile(r"\bkVectorLevelCount\s*=\s*(\d+)")
DEFINED_ATTRIBUTE = re.compile(r"^#\s*define\s+(KRO_\w+)\s+KRO_TARGET\(\s*(\w+)\s*\)", re.M)
FAMILIES = re.compile(r"The families, each with its folder:(.*?)\.(?:\s|$)", re.S)
FAMILY = re.compile(r"(\w+)\s*\(([\w/]+?)/?\)")


def read_text(root, path):
    full = os.path.join(root, path)
    if not os.path.isfile(full):
        return None
    with open(full, encoding="utf-8", errors="replace") as f:
        return f.read()


def comment_text(text):
    return " ".join(line.strip()[2:].strip() for line in text.splitlines()
                    if line.strip().startswith("//"))


def read_levels(root, found):
    """The vector levels above the portable one, widest first: (file suffix, form suffix,
    attribute, level), and the families {Family: folder}, as the headers state them."""
    levels_text = read_text(root, LEVELS_HEADER)
    targets_text = read_text(root, TARGETS_HEADER) or ""
    if levels_text is None or ENUM.search(levels_text) is None:
        found.append(f"{LEVELS_HEADER}: no enum VectorLevel")
        return [], {}
    attributes = dict(DEFINED_ATTRIBUTE.findall(targets_text))
    levels = []
    enumerators = ENUMERATOR.findall(ENUM.search(levels_text).group(1))
    for position, (name, value, features) in enumerate(enumerators):
        if int(value) != position:
            found.append(f"{LEVELS_HEADER}: kVector{name} = {value}, not {position}")
        if position == 0:
            continue
        attribute = features.removesuffix("_FEATURES")
        if not features.endswith("_FEATURES") or attributes.get(attribute) != features:
            found.append(f"{LEVELS_HEADER}: the level kVector{name} names no feature list whose "
                         f"attribute {TARGETS_HEADER} defines (comment: {features or 'none'})")
        if not re.search(r"^#\s*define\s+" + re.escape(features) + r"\b", targets_text, re.M):
            found.append(f"{TARGETS_HEADER}: no feature list {features or '?'} for kVector{name}")
        levels.append((name.lower(), name, attribute, position))
    for attribute in sorted(set(attributes) - {level[2] for level in levels}):
        found.append(f"{TARGETS_HEADER}: the attribute {attribute} is no level of VectorLevel")
    count = LEVEL_COUNT.search(levels_text)
    if count is None or int(count.group(1)) != len(enumerators):
        found.append(f"{LEVELS_HEADER}: kVectorLevelCount is not the {len(enumerators)} levels")
    families = FAMILIES.search(comment_text(levels_text))
    if families is None:
        found.append(f"{LEVELS_HEADER}: no list \"The families, each with its folder: ...\"")
        return sorted(levels, key=lambda level: -level[3]), {}
    listed = {name: folder for name, folder in FAMILY.findall(families.group(1))}
    return sorted(levels, key=lambda level: -level[3]), listed


def camel(stem):
    return "".join(part[:1].upper() + part[1:] for part in stem.split("_"))


def snake(family):
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", family).lower()


def level_of_file(levels, name):
    """(suffix, name suffix, attribute, level) of a form file's name, or None."""
    base = name[: -len(".cpp")]
    for level in levels:
        if base.endswith("_" + level[0]):
            return level
    return None


def level_of_form(levels, function):
    for _, suffix, _, level in levels:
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


def check_selection(levels, path, stem, text, found):
    family = camel(stem)
    table = re.search(r"\bk" + family + r"PerLevel\s*\[\s*kVectorLevelCount\s*\]\s*=\s*\{(.*?)\n\};",
                      text, re.S)
    if table is None:
        found.append(f"{path}: no table k{family}PerLevel[kVectorLevelCount]")
        return
    rows = rows_of(table.group(1))
    if len(rows) != len(levels) + 1:
        found.append(f"{path}: k{family}PerLevel spells {len(rows)} rows, not one a level")
    for row_level, row in enumerate(rows):
        for form in re.findall(r"&?\s*(\w+)", row):
            if form == "nullptr":
                continue
            needs = level_of_form(levels, form)
            if not form.startswith(family) or needs is None:
                found.append(f"{path}: {form} in k{family}PerLevel is not named "
                             f"{family}<Kernel><Level>")
            elif needs > row_level:
                found.append(f"{path}: {form} needs level {needs}, in the row of level {row_level}")
    if not re.search(r"\b" + family + r"Vectors\s*\(\s*\)\s*\{", text):
        found.append(f"{path}: no selection {family}Vectors()")


def violations(root):
    found = []
    levels, listed = read_levels(root, found)
    mark = re.compile(r"\b(?:" + "|".join(re.escape(level[2]) for level in levels) + r")\b"
                      if levels else r"(?!)")
    families = {}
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
                    stem = name[: -len("_vectors.cpp")]
                    families[camel(stem)] = os.path.relpath(folder, os.path.join(root, "kro311"))
                    check_selection(levels, path, stem, text, found)
                if not name.endswith(".cpp"):
                    continue
                level = level_of_file(levels, name)
                marks = set(mark.findall(text))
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
    for family, folder in sorted(families.items()):
        if listed.get(family) != folder:
            found.append(f"{LEVELS_HEADER}: the family {family} ({folder}/) is not on its list")
    for family, folder in sorted(listed.items()):
        if families.get(family) != folder:
            found.append(f"{LEVELS_HEADER}: the family {family} on its list has no "
                         f"kro311/{folder}/{snake(family)}_vectors.cpp")
    return found


if __name__ == "__main__":
    sys.exit(run("check_vector_forms", violations, lambda n: f"{n} place(s) off the arrangement"))
