#!/usr/bin/python3
"""Keeps each library's list of public headers honest.

Every library under Sources/ names the headers other code may include in `<Library>.public-headers`, beside the
CMakeLists.txt that declares it; the build lays those out in <build>/include/<Library>, the only folder a consumer
of the library sees (cmake/QuendelTargets.cmake). This script reads the libraries' folders from their
quendel_library() calls and every include line under Sources/ and textnorm/, and

    public_headers.py [--root REPO]             checks (exit 1 on a fault) that every include of another
                                                library's header names a public one, that a public header's
                                                includes of its own library are public too, and that every
                                                entry of a list names a header of its library
    public_headers.py [--root REPO] --write     rewrites the lists from the current includes: a header is public
                                                when code outside its library includes it, or a public header does
    public_headers.py [--root REPO] --report [--verbose]
                                                per library, its public and all headers; per consumer, what it
                                                includes of the other libraries

A list line is a path as an include line writes it, or "Folder/**" for every header of the library below Folder,
or a pattern whose "*" stands for any part of one name; "#" starts a comment. Tests and benchmarks may include
any header, so their includes are not read. textnorm publishes its C interface from its own include/ folder.
"""

import argparse
import collections
import pathlib
import re
import signal
import sys

HEADER_SUFFIXES = {".h", ".hpp"}
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cpp"}
LIST_SUFFIX = ".public-headers"
LIST_PREAMBLE = (
    "# The headers of {name} that code outside it may include: the build lays them out in <build>/include/{name}.\n"
    "# Made by scripts/public_headers.py --write. A line is a path as an include line writes it, or \"Folder/**\"\n"
    "# for every header of the library below Folder.\n"
)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
KEYWORDS = {"FOLDERS", "PUBLIC_LIBS", "PRIVATE_LIBS", "EXCLUDE"}
# An argument of a CMake command: a quoted string (with its escapes), a comment, or a bare word.
CMAKE_ARGUMENT = re.compile(r'"((?:\\.|[^"\\])*)"|#[^\n]*|([^\s()"#]+)')


class Library:
    def __init__(self, name, cmake_dir, folders, excludes):
        self.name = name
        self.cmake_dir = cmake_dir
        self.folders = folders
        self.excludes = excludes
        self.list_path = cmake_dir / (name + LIST_SUFFIX)

    def owns(self, path):
        text = path.as_posix()
        if any(re.search(pattern, text) for pattern in self.excludes):
            return False
        return any(folder == path or folder in path.parents for folder in self.folders)


def unescape_cmake(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def cmake_calls(text, command):
    """Yields the argument lists of every call of `command` in a CMake file."""
    for match in re.finditer(r"^\s*" + re.escape(command) + r"\s*\(", text, re.MULTILINE):
        depth, position = 1, match.end()
        while depth and position < len(text):
            depth += {"(": 1, ")": -1}.get(text[position], 0)
            position += 1
        arguments = []
        for argument in CMAKE_ARGUMENT.finditer(text[match.end():position - 1]):
            if argument.group(1) is not None:
                arguments.append(unescape_cmake(argument.group(1)))
            elif argument.group(2) is not None:
                arguments.append(argument.group(2))
        yield arguments


def find_libraries(root):
    libraries = []
    for cmake_file in sorted([*(root / "Sources").rglob("CMakeLists.txt"), *(root / "textnorm").rglob("CMakeLists.txt")]):
        for arguments in cmake_calls(cmake_file.read_text(encoding="utf-8"), "quendel_library"):
            if not arguments:
                continue
            lists, key = collections.defaultdict(list), None
            for argument in arguments[1:]:
                if argument in KEYWORDS:
                    key = argument
                elif key:
                    lists[key].append(argument)
            folders = [(cmake_file.parent / folder).resolve() for folder in lists["FOLDERS"]]
            libraries.append(Library(arguments[0], cmake_file.parent, folders, lists["EXCLUDE"]))
    return libraries


class Tree:
    """The libraries, who owns each file, and what each file includes of the Sources/ tree."""

    def __init__(self, root):
        self.root = root.resolve()
        self.sources = self.root / "Sources"
        self.libraries = find_libraries(self.root)
        self.owner = {}       # file -> library, or None for a program built apart (its file's name stands for it)
        self.headers = collections.defaultdict(set)  # library name -> include paths of its headers
        self.includes = {}    # file -> [(line number, include path, resolved file)]
        files = [path for folder in ("Sources", "textnorm")
                 for path in (self.root / folder).rglob("*") if path.suffix in SOURCE_SUFFIXES and path.is_file()]
        for path in sorted(files):
            path = path.resolve()
            owners = [library for library in self.libraries if library.owns(path)]
            self.owner[path] = owners[0] if owners else None
            if owners and path.suffix in HEADER_SUFFIXES and self.sources in path.parents:
                self.headers[owners[0].name].add(self.include_path(path))
            self.includes[path] = list(self.read_includes(path))

    def include_path(self, path):
        return path.relative_to(self.sources).as_posix()

    def read_includes(self, path):
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            # The compiler looks beside the including file first, then in the include folders.
            for base in (path.parent, self.sources):
                found = (base / match.group(1)).resolve()
                if self.sources in found.parents and found.is_file():
                    yield number, self.include_path(found), found
                    break

    def consumer(self, path):
        library = self.owner[path]
        return library.name if library else self.relative(path)

    def relative(self, path):
        return path.relative_to(self.root).as_posix()

    def library_of(self, name):
        return next(library for library in self.libraries if library.name == name)

    def read_list(self, library):
        """The public headers a list names, and the faults of its lines."""
        public, faults = set(), []
        if not library.list_path.exists():
            return public, faults
        own = self.headers[library.name]
        lines = library.list_path.read_text(encoding="utf-8").splitlines()
        for number, line in enumerate(lines, 1):
            entry = line.split("#", 1)[0].strip()
            if not entry:
                continue
            if entry.endswith("/**"):
                prefix = entry[:-2]
                matched = {header for header in own if header.startswith(prefix)}
            else:
                pattern = re.compile("[^/]*".join(map(re.escape, entry.split("*"))) + r"\Z")
                matched = {header for header in own if pattern.match(header)}
            if not matched:
                faults.append(f"{self.relative(library.list_path)}:{number}: \"{entry}\" names no header of "
                              f"{library.name}")
            public |= matched
        return public, faults

    def outside_uses(self):
        """(consumer, line, file, header) for each include of a header of another library."""
        for path, includes in self.includes.items():
            for number, header, found in includes:
                target = self.owner.get(found)
                if target is None or target is not self.owner[path]:
                    yield self.consumer(path), number, path, header, target

    def closure(self, library, public):
        """The public set grown by what public headers include of their own library."""
        wanted, queue = set(public), list(public)
        while queue:
            header = queue.pop()
            for _, included, found in self.includes[self.sources / header]:
                if self.owner.get(found) is library and included not in wanted:
                    wanted.add(included)
                    queue.append(included)
        return wanted


def check(tree):
    faults = []
    public = {}
    for library in tree.libraries:
        public[library.name], list_faults = tree.read_list(library)
        faults += list_faults
    for consumer, number, path, header, target in tree.outside_uses():
        where = f"{tree.relative(path)}:{number}"
        if target is None:
            faults.append(f"{where}: includes {header}, which belongs to no library")
        elif header not in public[target.name]:
            faults.append(f"{where}: includes {header}, private to {target.name} "
                          f"(public ones: {tree.relative(target.list_path)})")
    for library in tree.libraries:
        for header in sorted(tree.closure(library, public[library.name]) - public[library.name]):
            faults.append(f"{tree.relative(library.list_path)}: {header} is included by a public header of "
                          f"{library.name}, so it must be public too")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def compact(headers, own):
    """List lines for `headers`: a folder all of whose headers are public becomes "Folder/**"."""
    lines, taken = [], set()
    folders = sorted({str(pathlib.PurePosixPath(header).parent) for header in headers}, key=lambda f: f.count("/"))
    for folder in folders:
        below = {header for header in own if header.startswith(folder + "/")}
        if len(below) > 1 and below <= headers and not below <= taken:
            if not any(line.endswith("/**") and folder.startswith(line[:-2]) for line in lines):
                lines.append(folder + "/**")
            taken |= below
    lines += [header for header in headers if header not in taken]
    return sorted(lines)


def write(tree):
    wanted = collections.defaultdict(set)
    for _, _, _, header, target in tree.outside_uses():
        if target is not None:
            wanted[target.name].add(header)
    for library in tree.libraries:
        own = tree.headers[library.name]
        if not own:
            continue  # its headers live outside Sources/ (textnorm's include/ folder)
        public = tree.closure(library, wanted[library.name])
        before, _ = tree.read_list(library)
        text = LIST_PREAMBLE.format(name=library.name) + "".join(line + "\n" for line in compact(public, own))
        if not library.list_path.exists() or library.list_path.read_text(encoding="utf-8") != text:
            library.list_path.write_text(text, encoding="utf-8")
            print(f"{tree.relative(library.list_path)}: {len(public)} public "
                  f"(+{len(public - before)} -{len(before - public)})")
    return 0


def report(tree, verbose):
    print(f"{'library':<22}{'public':>8}{'all':>6}")
    for library in tree.libraries:
        public, _ = tree.read_list(library)
        own = tree.headers[library.name]
        if own:
            print(f"{library.name:<22}{len(public):>8}{len(own):>6}")
        else:
            print(f"{library.name:<22}  no headers under Sources/")
    uses = collections.defaultdict(lambda: collections.defaultdict(set))
    for consumer, _, _, header, target in tree.outside_uses():
        uses[consumer][target.name if target else "(no library)"].add(header)
    print("\nwhat each consumer includes of the other libraries:")
    for consumer in sorted(uses):
        print(f"{consumer}: " + ", ".join(f"{name} {len(headers)}" for name, headers in sorted(uses[consumer].items())))
        if verbose:
            for name, headers in sorted(uses[consumer].items()):
                for header in sorted(headers):
                    print(f"    {header}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent)
    action = parser.add_mutually_exclusive_group()
    action.add_argument("--write", action="store_true", help="rewrite the lists from the current includes")
    action.add_argument("--report", action="store_true", help="counts per library and uses per consumer")
    parser.add_argument("--verbose", action="store_true", help="with --report: name each header used")
    arguments = parser.parse_args()
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a report piped into head ends quietly
    tree = Tree(arguments.root)
    if arguments.write:
        return write(tree)
    if arguments.report:
        return report(tree, arguments.verbose)
    return check(tree)


if __name__ == "__main__":
    sys.exit(main())
