#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layers and their order are read from the table of docs/architecture.md (rank, layer, folder,
may include), the one place they are written: a layer is a top-level folder of kro311/ with all
its concept folders, which include each other freely, and the table's row "beside" names the
folders that sit beside the library and may include any of it. The table is held to itself: the
ranks run 0, 1, 2, ... in order, a layer is named as its folder, each row may include the layer
of the row above "and below", and every folder of kro311/ that holds sources has its row. Inside
core, runtime comes first and storage and image stand side by side on it; inside core/runtime,
the record of the library context (context/) comes first and includes nothing else of the
runtime, and no two of the runtime's components (a header and its source, by stem) include each
other, directly or through others: the runtime's include graph runs one way. The public
headers kro311/kro311.h, kro311/kro311_names.h, kro311/kro311_operations.h and
kro311/kro311_errors.def belong to no layer.

Usage: check_layers.py [root]   (the repository root; default: this script's parent folder)
"""
import os
import re
import sys

from check_report import run

MAP = "docs/architecture.md"
PUBLIC_HEADERS = {"kro311/kro311.h", "kro311/kro311_names.h", "kro311/kro311_operations.h",
                  "kro311/kro311_errors.def"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]((?:kro311|platform)/[^">]+)[">]', re.M)
ROW = re.compile(r"^\|\s*(\d+|beside)\s*\|\s*([^|]*?)\s*\|\s*([^|]*?)\s*\|\s*([^|]*?)\s*\|\s*$",
                 re.M)
FOLDER = re.compile(r"`([^`]+)/`")
# Ranks beside the library: above every layer, so that they may include any of it.
BESIDE = 1000
# The folders at the bottom of core/runtime, and the folder whose components form no cycle.
RUNTIME_BOTTOM = ("context",)
RUNTIME = "kro311/core/runtime/"


class Layers:
    def __init__(self, folders, beside):
        self.folders = folders  # folder path without its slash -> rank
        self.beside = beside

    def of(self, path):
        """(unit, rank, group) of a repository path, or None outside the layers. Units of one
        rank and no group see each other; those of one rank and a group see only their group."""
        for folder in self.beside:
            if path.startswith(folder + "/"):
                return (folder, BESIDE, None)
        parts = path.split("/")
        top = parts[0] if parts[0] != "kro311" else "/".join(parts[:2])
        if top not in self.folders or len(parts) < (3 if parts[0] == "kro311" else 2):
            return None
        rank = self.folders[top] * 10
        if top == "kro311/core":
            sub = parts[2] if len(parts) > 3 else "core"
            if sub != "runtime":
                # storage and image both stand on runtime and do not see each other
                return ("core/" + sub, rank + 5, sub)
            if len(parts) > 4 and parts[3] in RUNTIME_BOTTOM:
                return ("core/runtime/" + parts[3], rank, None)
            return ("core/runtime", rank + 1, None)
        return (top, rank, None)


def read_layers(root, found):
    """The layers of the map's table; each fault of the table is added to `found`."""
    try:
        with open(os.path.join(root, MAP), encoding="utf-8") as doc:
            text = doc.read()
    except OSError:
        text = ""
    folders, beside, previous = {}, [], None
    for rank, layer, cell, includes in ROW.findall(text):
        named = FOLDER.findall(cell)
        if rank == "beside":
            beside = named
            continue
        where = f"{MAP}: the row of rank {rank}"
        if int(rank) != len(folders):
            found.append(f"{where} follows rank {len(folders) - 1}")
        if len(named) != 1:
            found.append(f"{where} names {len(named)} folders, not one")
            continue
        folder = named[0]
        if folder.split("/")[-1] != layer:
            found.append(f"{where}: its layer {layer} is not its folder {folder}/")
        wanted = ("itself" if previous is None else previous if len(folders) == 1
                  else f"{previous} and below")
        if includes != wanted:
            found.append(f"{where} may include \"{includes}\", not \"{wanted}\"")
        folders[folder] = int(rank)
        previous = layer
    if not folders:
        found.append(f"{MAP}: no table of layers")
    kro = os.path.join(root, "kro311")
    for name in sorted(os.listdir(kro) if os.path.isdir(kro) else []):
        if os.path.isdir(os.path.join(kro, name)) and "kro311/" + name not in folders:
            found.append(f"{MAP}: the folder kro311/{name}/ has no row in the table of layers")
    return Layers(folders, beside)


def allowed(layers, source, header):
    if header in PUBLIC_HEADERS:
        return True
    s, h = layers.of(source), layers.of(header)
    if s is None or h is None:
        return True
    if s[0] == h[0]:
        return True
    if s[1] == h[1]:
        return s[2] is None or s[2] == h[2]
    return h[1] < s[1]


def runtime_cycles(graph):
    """The components of `graph` (component -> {component: including file}) that lie on a cycle,
    one list a strongly connected group, each with the includes that close it."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in sorted(graph.get(node, {})):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return groups


def violations(root):
    found = []
    layers = read_layers(root, found)
    graph = {}
    for top in ("kro311", "platform", "nuvdrom", "setup"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".def")):
                    continue
                full = os.path.join(folder, name)
                source = os.path.relpath(full, root)
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for header in INCLUDE.findall(text):
                    if not allowed(layers, source, header):
                        found.append(f"{source}: includes {header}, a higher layer")
                    if source.startswith(RUNTIME) and header.startswith(RUNTIME):
                        a, b = os.path.splitext(source)[0], os.path.splitext(header)[0]
                        if a != b:
                            graph.setdefault(a, {})[b] = source
    for group in runtime_cycles(graph):
        members = set(group)
        closing = sorted(f"{graph[a][b]} includes {b}" for a in group for b in graph.get(a, {})
                         if b in members)
        found.append(f"{RUNTIME}: {', '.join(group)} include each other ({'; '.join(closing)})")
    return found


if __name__ == "__main__":
    sys.exit(run("check_layers", violations,
                 lambda n: f"{n} upward include(s) or fault(s) of the table" if n
                 else "no upward include"))
