#!/usr/bin/python3
"""Finds names that two sources of one target both declare for themselves.

A unity build compiles several .cpp files of a target as one translation unit. Names a source keeps to itself
(its anonymous namespace, `static` functions and variables, namespace-scope constants, its own classes, aliases
and macros) then meet the other sources' names. Most clashes stop the compiler, but two helpers of one name with
different parameters become overloads, and a call in one file may quietly reach the other file's helper. So
every such name is unique within its target, whatever the batches: this check lists each one that is not.
Repeating an alias of the same namespace or type is allowed.

    check_unity_names.py BUILD_DIR    reads BUILD_DIR/compile_commands.json (exit 1 on a clash)

The reading is lexical: comments, strings and preprocessor lines are dropped, braces are followed to know the
namespace scopes, and each declaration at namespace scope gives the name it declares.
"""

import collections
import json
import pathlib
import re
import sys

TOKEN = re.compile(
    r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<number>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<punct>::|->|\.\.\.|<=>|[{}()\[\];,<>=*&:~!?+\-/%^|.#@$\\])
    """,
    re.VERBOSE | re.DOTALL,
)

DECL_SPECIFIERS = {
    "static", "inline", "constexpr", "consteval", "constinit", "const", "volatile", "extern", "thread_local",
    "mutable", "virtual", "explicit", "friend", "typename", "unsigned", "signed", "long", "short", "int", "char",
    "double", "float", "bool", "void", "auto", "struct", "class", "enum", "union",
}
# Macros that expand to definitions of their own, uniquely named by the test framework.
FRAMEWORK_MACROS = re.compile(r"^(TEST|TEST_F|TEST_P|TYPED_TEST\w*|INSTANTIATE_\w+|GTEST_\w+|MATCHER\w*|ACTION\w*|"
                              r"REGISTER_\w+|FRIEND_TEST|Q_\w+)$")


def preprocessor_lines(text):
    """Returns the macro names a source defines and the text without its preprocessor lines."""
    macros = []
    kept = []
    continued = False
    for line in text.split("\n"):
        stripped = line.strip()
        if continued or stripped.startswith("#"):
            if not continued:
                match = re.match(r"#\s*define\s+([A-Za-z_]\w*)", stripped)
                if match:
                    macros.append(match.group(1))
            continued = line.endswith("\\")
            kept.append("")
        else:
            kept.append(line)
    return macros, "\n".join(kept)


def tokens(text):
    for match in TOKEN.finditer(text):
        kind = match.lastgroup
        if kind in ("ws", "comment"):
            continue
        if kind == "delim":
            kind = "string"
        yield kind, match.group(0)


def skip_angles(toks, i):
    """toks[i] is '<': returns the index after the matching '>'."""
    depth = 0
    while i < len(toks):
        value = toks[i][1]
        if value in ("<",):
            depth += 1
        elif value == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        elif value in ("(", "["):
            i = skip_group(toks, i)
            continue
        elif value in (";", "{"):
            return i
        i += 1
    return i


def skip_group(toks, i):
    """toks[i] opens a (, [ or { group: returns the index after its close."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    opener = toks[i][1]
    closer = pairs[opener]
    depth = 0
    while i < len(toks):
        value = toks[i][1]
        if value == opener:
            depth += 1
        elif value == closer:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def later_declarators(toks, j):
    """The names after top-level commas of a variable declaration whose first declarator ends at toks[j]."""
    names = []
    expect_name = False
    while j < len(toks) and toks[j][1] != ";":
        value = toks[j][1]
        if value in ("(", "[", "{"):
            j = skip_group(toks, j)
            continue
        if value == ",":
            expect_name = True
        elif expect_name and toks[j][0] == "ident":
            names.append(value)
            expect_name = False
        j += 1
    return names


def declared_names(path):
    """Names the source declares for itself, and its namespace-scope using-directives."""
    text = path.read_text(encoding="utf-8", errors="replace")
    macros, code = preprocessor_lines(text)
    toks = list(tokens(code))
    found = set(("macro " + m, None) for m in macros)
    scopes = []  # one entry per open brace: "anon", "ns" or "block"

    def at_namespace_scope():
        return all(s in ("anon", "ns") for s in scopes)

    def in_anonymous():
        return "anon" in scopes

    i = 0
    while i < len(toks):
        kind, value = toks[i]
        if value == "}":
            if scopes:
                scopes.pop()
            i += 1
            continue
        if value == "{":
            scopes.append("block")
            i += 1
            continue
        if not at_namespace_scope() or value == ";":
            i += 1
            continue
        # A declaration starts here.
        if value == "namespace":
            j = i + 1
            names = []
            while j < len(toks) and (toks[j][0] == "ident" or toks[j][1] == "::"):
                if toks[j][0] == "ident" and toks[j][1] != "inline":
                    names.append(toks[j][1])
                j += 1
            if j < len(toks) and toks[j][1] == "{":
                scopes.append("ns" if names else "anon")
                i = j + 1
                continue
            if j < len(toks) and toks[j][1] == "=" and names:
                start = j + 1
                while j < len(toks) and toks[j][1] != ";":
                    j += 1
                # Repeating an alias of the same namespace is allowed; only another target clashes.
                found.add(("namespace " + names[0], "".join(v for _, v in toks[start:j])))
            i = j + 1
            continue
        if value == "extern" and i + 1 < len(toks) and toks[i + 1][0] == "string":
            j = i + 2
            if j < len(toks) and toks[j][1] == "{":
                scopes.append("ns")
                i = j + 1
                continue
            i = j
            continue
        if value == "using":
            if i + 1 < len(toks) and toks[i + 1][1] == "namespace":
                j = i + 2
                target = []
                while j < len(toks) and toks[j][1] != ";":
                    target.append(toks[j][1])
                    j += 1
                found.add(("using namespace " + "".join(target), None))
                i = j + 1
                continue
            j = i + 1
            while j < len(toks) and toks[j][1] not in (";", "="):
                j += 1
            end = j
            while end < len(toks) and toks[end][1] != ";":
                end += 1
            if j == i + 2 and toks[j][1] == "=" and toks[i + 1][0] == "ident":
                # An alias may be repeated for the same type; only another type clashes.
                found.add(("alias " + toks[i + 1][1], "".join(v for _, v in toks[j + 1:end])))
            elif toks[j][1] == ";" and toks[j - 1][0] == "ident":
                # A using-declaration brings a name in for the sources after it too; repeating it for the same
                # entity is allowed.
                found.add(("name " + toks[j - 1][1], "".join(v for _, v in toks[i + 1:j])))
            j = end
            while j < len(toks) and toks[j][1] != ";":
                j += 1
            i = j + 1
            continue
        if value == "template":
            j = i + 1
            if j < len(toks) and toks[j][1] == "<":
                j = skip_angles(toks, j)
            i = j
            continue
        if value in ("static_assert",) or (kind == "ident" and FRAMEWORK_MACROS.match(value)):
            j = i + 1
            if j < len(toks) and toks[j][1] == "(":
                j = skip_group(toks, j)
            i = j
            continue
        if value in ("struct", "class", "enum", "union"):
            j = i + 1
            while j < len(toks) and toks[j][1] in ("class", "struct"):
                j += 1
            while j < len(toks) and toks[j][1] == "[":
                j = skip_group(toks, j)
            if j < len(toks) and toks[j][0] == "ident":
                name = toks[j][1]
                k = j + 1
                qualified = k < len(toks) and toks[k][1] == "::"
                # Walk to the body or the end of the declaration.
                while k < len(toks) and toks[k][1] not in ("{", ";"):
                    if toks[k][1] == "(":
                        k = skip_group(toks, k)
                        continue
                    k += 1
                if k < len(toks) and toks[k][1] == "{":
                    if not qualified:
                        found.add(("type " + name, None))
                    k = skip_group(toks, k)
                    # Variables declared with the type ("struct X {...} x;") end at the ';'.
                    while k < len(toks) and toks[k][1] != ";":
                        k += 1
                i = k + 1
                continue
        # A function or a variable: the declared name is the identifier before the first top-level '(' or
        # before '=', '{', '[' or ';'.
        j = i
        words = []
        is_static = False
        is_const = False
        name = None
        qualified = False
        while j < len(toks):
            k, v = toks[j]
            if v == "<" and words and words[-1][0] == "ident":
                j = skip_angles(toks, j)
                continue
            if v == "[" and j + 1 < len(toks) and toks[j + 1][1] == "[":
                j = skip_group(toks, j)  # an attribute such as [[noreturn]] or [[maybe_unused]]
                continue
            if v in ("(", "=", "{", ";", "["):
                for index in range(len(words) - 1, -1, -1):
                    wk, wv = words[index]
                    if wk == "ident" and wv not in DECL_SPECIFIERS:
                        name = wv
                        qualified = index > 0 and words[index - 1][1] == "::"
                        if index > 0 and words[index - 1][1] == "~":
                            name = None
                        break
                    if wv == "operator" or wk == "punct" and wv not in ("*", "&", "&&"):
                        break
                break
            if v == "static":
                is_static = True
            if v in ("const", "constexpr"):
                is_const = True
            if v == "operator":
                name = None
                words = []
                break
            words.append((k, v))
            j += 1
        if name and not qualified and not FRAMEWORK_MACROS.match(name):
            # Parameter-less macro calls at namespace scope (a lone identifier followed by '(' and no type)
            # are not declarations.
            declares = len(words) >= 2 or (j < len(toks) and toks[j][1] in ("=", "{", "[")) and len(words) >= 2
            internal = in_anonymous() or is_static or (is_const and toks[j][1] != "(")
            if declares and internal:
                found.add(("name " + name, None))
            if declares and internal and toks[j][1] != "(":
                # "constexpr int a = 1, b = 2;" declares b too.
                for extra in later_declarators(toks, j):
                    found.add(("name " + extra, None))
        # Skip to the end of this declaration: a function body, an initializer or ';'.
        while j < len(toks) and toks[j][1] not in (";", "{"):
            if toks[j][1] in ("(", "["):
                j = skip_group(toks, j)
                continue
            j += 1
        if j < len(toks) and toks[j][1] == "{":
            j = skip_group(toks, j)
            # "= {...};" and "T x{...};" end at their ';'; a function body ends here.
            if j < len(toks) and toks[j][1] == ";":
                j += 1
            i = j
            continue
        i = j + 1
    return found


def target_sources(build_dir):
    """Each target's sources, read from the build's compile commands; a unity source stands for its parts."""
    commands = json.loads((pathlib.Path(build_dir) / "compile_commands.json").read_text())
    include = re.compile(r'^#include\s+"([^"]+\.(?:cpp|cc|c))"', re.MULTILINE)
    targets = collections.defaultdict(list)
    for command in commands:
        output = re.search(r"\s-o\s+(\S+)", command.get("command", ""))
        if not output or ".dir/" not in output.group(1):
            continue
        target = output.group(1).split(".dir/")[0]
        source = pathlib.Path(command["directory"], command["file"])
        if "/Unity/unity_" in str(source):
            targets[target].extend(pathlib.Path(p) for p in include.findall(source.read_text()))
        elif source.suffix == ".cpp":
            targets[target].append(source)
    return targets


def main(argv):
    if len(argv) != 2:
        print("usage: check_unity_names.py BUILD_DIR", file=sys.stderr)
        return 2
    clashes = 0
    targets = target_sources(argv[1])
    if not targets:
        print(f"no compile commands under {argv[1]}", file=sys.stderr)
        return 2
    for target, sources in sorted(targets.items()):
        owners = collections.defaultdict(list)
        for source in sorted(set(sources)):
            for name, declared in declared_names(source):
                owners[name].append((source, declared))
        for name, declarations in sorted(owners.items()):
            files = [str(source) for source, _ in declarations]
            texts = {declared for _, declared in declarations}
            if len(files) > 1 and (None in texts or len(texts) > 1) and not name.startswith("using namespace"):
                clashes += 1
                print(f"{target}: {name} declared by " + ", ".join(files))
    print(f"{len(targets)} targets, {clashes} names declared for themselves by more than one source of a target")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
