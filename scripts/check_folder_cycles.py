#!/usr/bin/python3
"""Finds cycles between source folders.

A folder is the directory that directly holds a file: Sources/Dorive/Diarizer and Sources/Dorive/Diarizer/Offline
are two folders, and neither contains the other for this check. So a parent folder's file that includes a child
folder's header, while the child includes the parent's, is a cycle like any other: "the parent holds the child"
is no layering of its own, and counting it as one folder would hide exactly the tangles that make a folder hard
to move or to understand alone. Includes between files of one folder are not edges.

Every `#include "..."` of every C and C++ file under Sources/ and textnorm/ is resolved the way the compiler
resolves a quoted include: beside the including file first, then in the include folders (Sources/, textnorm/src,
textnorm/include). An include that resolves to no file in the tree (a generated header, a system header named
with quotes) is not an edge. The folders and their includes form a graph; each strongly connected component of
more than one folder holds at least one cycle, and is printed with one example include (file:line) for each
edge inside it, so the include to change is in front of the reader.

    check_folder_cycles.py SOURCE_DIR    exit 1 when any cycle exists, 0 when there is none
"""

import collections
import pathlib
import re
import sys

SCANNED_ROOTS = ("Sources", "textnorm")
INCLUDE_ROOTS = ("Sources", "textnorm/src", "textnorm/include")
SOURCE_SUFFIXES = {".c", ".h", ".cpp", ".hpp", ".cc", ".hh", ".cxx", ".hxx", ".inl", ".ipp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def source_files(top):
    for root in SCANNED_ROOTS:
        base = top / root
        if base.is_dir():
            for path in sorted(base.rglob("*")):
                if path.suffix in SOURCE_SUFFIXES and path.is_file():
                    yield path


def resolve(name, including, top, known):
    for base in [including.parent] + [top / root for root in INCLUDE_ROOTS]:
        candidate = pathlib.Path(*(base / name).parts)
        # Normalised without touching the disk: the set of known files decides, and ".." stays inside the tree.
        parts = []
        for part in candidate.parts:
            if part == "..":
                if parts:
                    parts.pop()
            elif part != ".":
                parts.append(part)
        candidate = pathlib.Path(*parts)
        if candidate in known:
            return candidate
    return None


def folder_graph(top):
    """Returns {folder: {folder: (file, line)}} with one example include per edge, folders relative to top."""
    files = list(source_files(top))
    known = set(files)
    edges = collections.defaultdict(dict)
    for path in files:
        try:
            text = path.read_text(encoding="utf-8", errors="replace")
        except OSError as error:
            sys.exit(f"check_folder_cycles: cannot read {path}: {error}")
        source = path.parent.relative_to(top)
        edges[source]
        for number, line in enumerate(text.splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = resolve(match.group(1), path, top, known)
            if target is None:
                continue
            folder = target.parent.relative_to(top)
            if folder != source and folder not in edges[source]:
                edges[source][folder] = (path.relative_to(top), number, match.group(1))
    return edges


def strongly_connected(edges):
    """Tarjan's algorithm, iterative so that a deep tree never meets Python's recursion limit."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter
                    counter += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(edges.get(successor, ())))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(sorted(component))
    return components


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: check_folder_cycles.py SOURCE_DIR")
    top = pathlib.Path(argv[1]).resolve()
    edges = folder_graph(top)
    cycles = sorted(c for c in strongly_connected(edges) if len(c) > 1)
    for number, component in enumerate(cycles, start=1):
        members = set(component)
        print(f"cycle {number}: {len(component)} folders")
        for folder in component:
            print(f"  {folder}")
            for target in sorted(edges[folder]):
                if target in members:
                    path, line, name = edges[folder][target]
                    print(f"    -> {target}   ({path}:{line} includes \"{name}\")")
    folders = len(edges)
    if cycles:
        print(f"{len(cycles)} folder cycle(s) among {folders} folders")
        return 1
    print(f"no folder cycles among {folders} folders")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
