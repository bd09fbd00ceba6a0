#!/usr/bin/env python3
"""Fails when a source or a header does not compile on its own.

CI compiles its sources in batches (a unity build), where a source sees every header the
sources before it in its batch included: a missing include then goes unseen until someone
builds one unit per source. This check compiles, with -fsyntax-only and the build's own flags:
  - every source of the repository that the build compiles, alone;
  - every header of the repository that has an include guard and that no source includes
    first (a source whose first include it is already shows it complete), alone in a unit of
    its own (`#include "<header>"` and nothing else), with the flags of a source that includes
    it, or of the nearest source in its folder tree when none does.
Headers without a guard are fragments meant to be included with macros defined (row lists).

The build folder must be configured without batches (-DKRO_UNITY=OFF), so that its
compile_commands.json names each source. Sources generated into the build folder are passed
over (they may need a build step first). Units run in parallel, through ccache when it is
installed (ccache caches -fsyntax-only like a compile). ccache runs in its depend mode: the
compiler writes the dependency list, so a miss (every unit of a fresh machine) costs one
compile instead of a preprocessor pass and a compile.

A header from outside the repository (GoogleTest's, most of all) that many units with the
same flags start with is parsed once, into a precompiled header, which those units then start
from. A unit starts with it when it is the unit's first line of code, or the first line of code
of the repository header that is (after that header's guard), and so on down: a test source
whose first include is its fixture's header, which includes GoogleTest first, starts with
GoogleTest. What each of them compiles is unchanged: the outside header's text is the first
the compiler would read (only the guard names of the headers on the way are defined before it,
and no outside header reads those), and its guard makes its own include a no-op after the
precompiled one. A unit that reaches an outside header only after some other line is compiled
from its text alone.

A source that a finished build compiled alone is not compiled again (--shown-by, a build
folder, as many as given): one its compile_commands.json names itself, or the first source of
one of its unity batches (cmake/unity_batches.cmake), which the batch's own first line includes
with nothing before it. CI gives its clang sanitizer build, whose batch openers and lone sources
(fuzz targets, programs, sources with options of their own) are about one source in seven.

Usage: check_includes.py BUILD_DIR [ROOT] [--jobs N] [--shown-by BUILT_DIR]...
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

HEADER_SUFFIXES = (".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
GUARD = re.compile(r'^\s*#\s*(pragma\s+once|ifndef\s+\w+)', re.M)
COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
ERROR_LINES_SHOWN = 12
# A header outside the repository is precompiled once it leads this many units of one set of
# flags (building it costs about two of them).
PRECOMPILE_FROM_UNITS = 4


def syntax_only(arguments):
    """The compile arguments with the output dropped and -fsyntax-only in place of -c."""
    result = []
    skip_next = False
    for argument in arguments:
        if skip_next:
            skip_next = False
            continue
        if argument in ("-o", "-MF", "-MT", "-MQ"):
            skip_next = True
            continue
        if argument in ("-c", "-MD", "-MMD") or argument.startswith("-o"):
            continue
        result.append(argument)
    return result + ["-fsyntax-only"]


def arguments_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def with_source(arguments, old, new):
    """The arguments with the source file `old` replaced by `new`."""
    return [new if os.path.normpath(a) == os.path.normpath(old) else a for a in arguments]


def tracked_headers(root):
    listed = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True)
    if listed.returncode == 0:
        names = listed.stdout.split()
    else:  # not a checkout (the check's own test): every file under the root
        names = [os.path.relpath(os.path.join(d, f), root)
                 for d, _, files in os.walk(root) for f in files]
    return sorted(n for n in names if n.endswith(HEADER_SUFFIXES))


def candidates(root, source, name):
    """The repository-relative paths an include of `name` in `source` may name."""
    return (name, os.path.relpath(
        os.path.normpath(os.path.join(os.path.dirname(source), name)), root))


def includers(root, sources):
    """(header -> the sources that include it directly, the headers some source includes
    first)."""
    found = {}
    first = set()
    for source in sources:
        try:
            with open(source, errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        for name in INCLUDE.findall(text):
            for candidate in candidates(root, source, name):
                found.setdefault(candidate, []).append(source)
        leading = ANY_INCLUDE.search(text)
        if leading:
            first.update(candidates(root, source, leading.group(1)))
    return found, first


def nearest_source(header, sources_by_folder):
    folder = os.path.dirname(header)
    while True:
        if folder in sources_by_folder:
            return sources_by_folder[folder][0]
        if not folder:
            return None
        folder = os.path.dirname(folder)


FIRST_INCLUDE = r"\s*#\s*include\s*(?:<(?P<outside>[^>]+)>|\"(?P<inside>[^\"]+)\")"
SOURCE_OPENING = re.compile(FIRST_INCLUDE)
HEADER_OPENING = re.compile(  # after its guard, if any
    r"\s*(?:#\s*pragma\s+once[^\n]*\n"
    r"|#\s*ifndef\s+(?P<guard>\w+)[^\n]*\n\s*#\s*define\s+(?P=guard)\b[^\n]*\n)?" + FIRST_INCLUDE)


def leading_outside_include(path, root):
    """The outside header (the name in its angled include) whose text is the first a compile of
    `path` reads, following the first includes of repository headers, each after its guard;
    None when a line of other code comes first."""
    opening = SOURCE_OPENING
    for _ in range(32):  # a cycle of first includes ends the walk
        try:
            with open(path, errors="replace") as f:
                found = opening.match(COMMENT.sub(" ", f.read()))
        except OSError:
            return None
        if not found:
            return None
        if found.group("outside"):
            return found.group("outside")
        name = found.group("inside")
        # The including file's folder first, then the root, as the compiler searches.
        nearby = os.path.normpath(os.path.join(os.path.dirname(path), name))
        path = nearby if os.path.isfile(nearby) else os.path.normpath(os.path.join(root, name))
        if not inside(path, root) or not os.path.isfile(path):
            return None
        opening = HEADER_OPENING
    return None


def dependencies(path):
    """The files a compiler's dependency list (-MD) names."""
    with open(path) as f:
        text = f.read().replace("\\\n", " ")
    return [name.replace("\\ ", " ")
            for name in re.split(r"(?<!\\)\s+", text.split(":", 1)[-1]) if name]


def inside(path, folder):
    return not os.path.relpath(os.path.realpath(path), os.path.realpath(folder)).startswith("..")


class Unit:
    def __init__(self, label, arguments, directory, source=None, lead=None):
        self.label = label
        self.arguments = arguments  # the compiler's, -fsyntax-only, without a launcher
        self.directory = directory
        self.source = source  # the file compiled (a header's own unit for a header)
        self.lead = lead  # the outside header the source includes first, if any
        self.precompiled = None


def flags_without(arguments, source, directory):
    return tuple(a for a in arguments
                 if os.path.normpath(os.path.join(directory, a)) != source)


def precompile_jobs(units, unit_folder):
    """(precompiled header path, the compile that builds it, the two that check its guard,
    folder, units) for each outside header that leads PRECOMPILE_FROM_UNITS or more units of
    one set of flags (clang only)."""
    groups = {}
    for unit in units:
        if unit.lead is None or "clang" not in os.path.basename(unit.arguments[0]):
            continue
        language = "c-header" if unit.source.endswith(".c") else "c++-header"
        key = (unit.lead, language, unit.directory,
               flags_without(unit.arguments, unit.source, unit.directory))
        groups.setdefault(key, []).append(unit)
    jobs = []
    for (lead, language, directory, flags), members in groups.items():
        if len(members) < PRECOMPILE_FROM_UNITS:
            continue
        stem = os.path.join(unit_folder, "lead-" + hashlib.sha256(
            repr((lead, language, directory, flags)).encode()).hexdigest()[:16])
        text = f"#include <{lead}>\n"
        if not os.path.exists(stem + ".h") or open(stem + ".h").read() != text:
            with open(stem + ".h", "w") as f:
                f.write(text)
        # The templates the header's own code uses are instantiated once, in the precompiled
        # header, instead of in every unit that starts from it (a fifth of a GoogleTest
        # source's time); what a unit instantiates for its own code is unchanged.
        build = [a for a in flags if a != "-fsyntax-only"] + [
            "-Xclang", "-fno-pch-timestamp", "-Xclang", "-fpch-instantiate-templates",
            "-MD", "-MF", stem + ".d",
            "-x", language, stem + ".h", "-o", stem + ".pch"]
        # The header's line again after the precompiled one, listing the files it opens, and
        # what an empty unit opens (a sanitizer's ignore list).
        again = [list(flags) + ["-include-pch", stem + ".pch", "-H",
                                "-x", language[:-len("-header")], name]
                 for name in (stem + ".h", os.devnull)]
        jobs.append((stem + ".pch", build, again, directory, members))
    return jobs


def precompile(job, root):
    """The job's precompiled header, or None when it does not build, reads a file of the
    repository (whose headers are checked as text) or has no guard (a source's own include of
    it must then open nothing)."""
    path, build, again, directory, _ = job
    stem = path[:-len(".pch")]
    if subprocess.run(build, cwd=directory, capture_output=True).returncode != 0:
        return None
    read = [os.path.join(directory, name) for name in dependencies(stem + ".d")]
    if any(inside(name, root) and os.path.realpath(name) != os.path.realpath(stem + ".h")
           for name in read):
        return None
    opened = []
    for arguments in again:
        done = subprocess.run(arguments, cwd=directory, capture_output=True, text=True)
        if done.returncode != 0:
            return None
        opened.append({line for line in done.stderr.splitlines() if line.startswith(".")})
    return path if opened[0] <= opened[1] else None


def run_unit(unit, launcher, unit_folder):
    arguments = list(unit.arguments)
    if unit.precompiled:
        arguments[1:1] = ["-include-pch", unit.precompiled]
    environment = None
    if launcher:
        # Depend mode: the cache key comes from the compiler's own dependency list.
        list_file = os.path.join(unit_folder, "deps-" + hashlib.sha256(
            unit.label.encode()).hexdigest()[:16] + ".d")
        arguments = launcher + arguments + ["-MD", "-MF", list_file]
        environment = dict(os.environ, CCACHE_DEPEND="true")
        if unit.precompiled:
            sloppiness = [environment.get("CCACHE_SLOPPINESS", ""), "pch_defines,time_macros"]
            environment["CCACHE_SLOPPINESS"] = ",".join(filter(None, sloppiness))
    done = subprocess.run(arguments, cwd=unit.directory, env=environment, capture_output=True,
                          text=True)
    if done.returncode == 0:
        return None
    lines = (done.stderr or done.stdout).strip().splitlines()
    errors = [line for line in lines if "error" in line] or lines
    return unit.label + ":\n    " + "\n    ".join(errors[:ERROR_LINES_SHOWN])


def compiled_alone(build, root):
    """The repository sources (absolute paths) that the build folder `build` compiled as the
    first text of a unit: those its compile_commands.json names, and the first include of each
    of its unity batches."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    shown = set()
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if os.path.relpath(source, build).startswith(".."):
            shown.add(source)
            continue
        if os.path.relpath(source, os.path.join(build, "unity")).startswith(".."):
            continue  # generated otherwise (test paths)
        with open(source, errors="replace") as f:
            found = SOURCE_OPENING.match(f.read())
        if found and found.group("inside"):
            shown.add(os.path.normpath(os.path.join(root, found.group("inside"))))
    return {source for source in shown if inside(source, root)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("root", nargs="?",
                        default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--shown-by", action="append", default=[])
    options = parser.parse_args()
    root = os.path.abspath(options.root)
    build = os.path.abspath(options.build)
    shown = set()
    for built in options.shown_by:
        shown |= compiled_alone(os.path.abspath(built), root)
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)

    launcher = [shutil.which("ccache")] if shutil.which("ccache") else []
    units = []
    commands = {}  # absolute source path -> (arguments, directory)
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        relative = os.path.relpath(source, root)
        if relative.startswith("..") or not os.path.relpath(source, build).startswith(".."):
            continue  # outside the repository, or generated into the build folder
        if not source.endswith((".cpp", ".cc", ".c")) or source in commands:
            continue
        arguments = arguments_of(entry)
        commands[source] = (arguments, entry["directory"])
        if source in shown:
            continue  # a build compiled it alone already
        lead = leading_outside_include(source, root)
        units.append(Unit(relative, syntax_only(arguments), entry["directory"], source, lead))

    sources_by_folder = {}
    for source in sorted(commands):
        sources_by_folder.setdefault(os.path.dirname(os.path.relpath(source, root)),
                                     []).append(source)
    included_by, included_first = includers(root, sorted(commands))
    unit_folder = os.path.join(build, "include_check")
    os.makedirs(unit_folder, exist_ok=True)
    headers_checked = 0
    for header in tracked_headers(root):
        if header in included_first:
            continue
        with open(os.path.join(root, header), errors="replace") as f:
            if not GUARD.search(f.read()):
                continue
        users = included_by.get(header) or [nearest_source(header, sources_by_folder)]
        if users[0] is None:
            continue  # no source is built near it (a platform the build leaves out)
        arguments, directory = commands[users[0]]
        unit = os.path.join(unit_folder,
                            hashlib.sha256(header.encode()).hexdigest()[:16] + ".cpp")
        text = f'#include "{header}"\n'
        if not os.path.exists(unit) or open(unit).read() != text:
            with open(unit, "w") as f:
                f.write(text)
        unit_arguments = with_source(arguments, users[0], unit) + ["-I" + root]
        units.append(Unit(header, syntax_only(unit_arguments), directory, unit,
                          leading_outside_include(unit, root)))
        headers_checked += 1

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        jobs = precompile_jobs(units, unit_folder)
        for job, path in zip(jobs, pool.map(lambda job: precompile(job, root), jobs)):
            members = job[-1]
            for unit in members if path else []:
                unit.precompiled = path
            if path:
                print(f"check_includes: <{members[0].lead}> precompiled for {len(members)} "
                      "sources and headers that start with it")
        for failure in pool.map(lambda unit: run_unit(unit, launcher, unit_folder), units):
            if failure:
                failures.append(failure)
    left = len(commands) - sum(1 for source in commands if source in shown)
    print(f"check_includes: sources alone {len(commands)} ({len(commands) - left} compiled "
          f"alone by a build already), headers alone {headers_checked}")
    if failures:
        print(f"check_includes: {len(failures)} do not compile on their own:")
        for failure in failures:
            print("  " + failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
