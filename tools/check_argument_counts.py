#!/usr/bin/env python3
"""Fails on a call of a variadic operation whose count is spelled by hand.

A variadic operation (Create, SetAttributes, ...) reads as many values as its first argument
says; a count one too high reads a value the caller never passed, which no sanitizer reports.
Tests, examples, benchmarks, tools and the code blocks of the documents therefore call the
typed fronts of kro311.h (kro311::Create and its siblings), which count at compile time.
A call through the instance (kro->Create(...), kro.SetAttributes(...)) is refused unless the
count is itself under test: such a call carries the marker "count under test" in a comment
on its line or the line before, and its count must then differ from the values it passes or
be computed. A call of one argument other than 0 is taken for another class's member of the
same name (an encoder's Create(size)).

Usage: check_argument_counts.py [--root DIR] [paths...]   (default: the folders above)
Prints one line per refused call (file:line: operation, count, values) and exits 1 if any.
"""
import argparse
import pathlib
import re
import sys

SCANNED = ("tests", "examples", "bench", "tools", "docs", "README.md")
SOURCE_SUFFIXES = {".cpp", ".h", ".hpp", ".cc"}
MARKER = "count under test"


def variadic_operations(root):
    """The operations of the table whose argument list is counted."""
    table = (root / "kro311" / "kro311_operations.h").read_text()
    return set(re.findall(r"KRO_OPERATION\(\s*\d+\s*,\s*(\w+)\s*,\s*Var\w*", table))


def blank_comments_and_strings(text):
    """The text with comments and literals blanked (lines kept), and the comment text per line."""
    out = []
    comments = {}
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            comments.setdefault(line, []).append(text[i:end])
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            chunk = text[i:end]
            for k, part in enumerate(chunk.split("\n")):
                comments.setdefault(line + k, []).append(part)
            line += chunk.count("\n")
            out.append(re.sub(r"[^\n]", " ", chunk))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            open_paren = text.find("(", i)
            delim = text[i + 2 : open_paren]
            end = text.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
            chunk = text[i:end]
            line += chunk.count("\n")
            out.append('""' + re.sub(r"[^\n]", " ", chunk[2:]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator
                out.append(c)
                i += 1
                continue
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
        else:
            if c == "\n":
                line += 1
            out.append(c)
            i += 1
    return "".join(out), comments


def split_arguments(code, start):
    """The top-level arguments of the call whose '(' is at start, and the index after ')'."""
    depth, args, current, i = 0, [], [], start + 1
    while i < len(code):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                args.append("".join(current).strip())
                return [a for a in args if a] if args != [""] else [], i + 1
            depth -= 1
        elif c == "," and depth == 0:
            args.append("".join(current).strip())
            current = []
            i += 1
            continue
        current.append(c)
        i += 1
    return None, len(code)


def calls_in(code, operations):
    pattern = re.compile(r"(?:\.|->)\s*(%s)\s*\(" % "|".join(sorted(operations)))
    for match in pattern.finditer(code):
        args, _ = split_arguments(code, match.end() - 1)
        if args is not None:
            yield match.group(1), code.count("\n", 0, match.start()) + 1, args


def refused_calls(text, operations):
    code, comments = blank_comments_and_strings(text)
    for operation, line, args in calls_in(code, operations):
        if not args:
            yield line, operation, "no count", len(args)
            continue
        count, values = args[0], len(args) - 1
        if values == 0 and count != "0":
            continue  # another class's member of the same name (an encoder's Create(size))
        marked = any(MARKER in c for k in (line - 1, line) for c in comments.get(k, []))
        literal = re.fullmatch(r"-?\s*\d+", count) is not None
        if not marked:
            yield line, operation, count, values
        elif literal and int(count.replace(" ", "")) == values:
            # A marked call whose count is right tests nothing: it belongs to the fronts.
            yield line, operation, count, values


def markdown_code(text):
    """The fenced code blocks of a document, other text blanked so positions hold."""
    out, inside = [], False
    for line in text.split("\n"):
        fence = line.lstrip().startswith("```")
        if fence:
            inside = not inside
        out.append(line if inside and not fence else " " * len(line))
    return "\n".join(out)


def scanned_files(root, paths):
    for path in paths or [root / p for p in SCANNED]:
        path = pathlib.Path(path)
        files = [path] if path.is_file() else sorted(path.rglob("*"))
        for file in files:
            if file.suffix in SOURCE_SUFFIXES or file.suffix == ".md":
                yield file


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parent.parent)
    parser.add_argument("paths", nargs="*")
    options = parser.parse_args()
    root = pathlib.Path(options.root)
    operations = variadic_operations(root)
    refused = 0
    for file in scanned_files(root, options.paths):
        text = file.read_text(errors="replace")
        if file.suffix == ".md":
            text = markdown_code(text)
        for line, operation, count, values in refused_calls(text, operations):
            refused += 1
            print(f"{file}:{line}: {operation} with count {count} and {values} values: "
                  f"call kro311::{operation}, which counts them")
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
