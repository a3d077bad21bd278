#!/usr/bin/env python3
"""Prints the include graph between the folders of src/services/ and checks the layers.

Each line names a folder, the folders it includes ("services/<folder>/..." lines) and, with
--files, the files that carry each edge. Unit tests (*_test.cpp) may reach above their folder to
exercise it with its neighbours, so they count only with --tests. Cycles between folders are
listed at the end: between the folders of src/services/ ("cycle: a b"), between those of
src/routes/ ("cycle: routes: a b") and between the subfolders of one folder of either
("cycle: services/dynamodb: tables ttl"); a file directly in a folder is its façade and belongs to
no subfolder, so only subfolders that include one another form a cycle.

The layers of src/ depend downwards only: main > routes > services > clients > models. Every
include of a file of a higher layer is printed as "upward: <file>:<line>: <include>"; unit tests
are left out, and so are src/test_support/ (test code, which may include any layer),
src/lambda_runtime/ and src/ecs_relay/ (programs of their own). The programs that main/
dispatches to (src/ui/, src/tui_runtime/, src/update/ and the terminal layer src/console/ they
share) count as main's layer.

Test code stays out of the product: a file of src/ that is neither a unit test nor under
src/test_support/ may not include test_support/ or a "*_fixture.hpp" ("test-support: ...").

What models/ declares, models/ defines: every function a header under src/models/ declares
without a body (free or member, not pure virtual, not "= default"/"= delete") must have a body, or
a "= default", in some file under src/models/ that is not a unit test ("undefined: ..."). The check
reads names, not signatures: a body of any function of that name, in any class, counts. It strips
comments, strings and the preprocessor, tracks braces, and takes the name before a statement's
first parenthesis (template arguments removed); macros (ALL_CAPS names) are not functions.

The exit status is 1 when there is an upward include, an include of test support, a model
function defined outside models/, or a cycle (the --only filter narrows the folders of
src/services/ that are shown and checked; the other checks always cover the whole tree).
"""
import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"services/([^/"]+)/')
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s+"(([^/"]+)/[^"]*)"')
SOURCES = (".cpp", ".hpp", ".h", ".cc")

# The rank of each folder of src/: a file may include files of its own rank or below.
LAYERS = {"models": 0, "clients": 1, "services": 2, "routes": 3, "main": 4}
PROGRAMS = ("ui", "tui_runtime", "update", "console", "tui")
RANKS = {**LAYERS, **{name: LAYERS["main"] for name in PROGRAMS}}
UNCHECKED = ("test_support", "lambda_runtime", "ecs_relay")


def sources(root):
    for path in sorted(root.rglob("*")):
        if path.suffix in SOURCES and path.is_file():
            yield path


def graph(root, tests):
    edges = {}
    for path in sources(root / "services"):
        if not tests and path.stem.endswith("_test"):
            continue
        source = path.relative_to(root / "services").parts[0]
        if len(path.relative_to(root / "services").parts) == 1:
            continue
        for line in path.read_text(errors="replace").splitlines():
            match = INCLUDE.match(line)
            if match and match.group(1) != source:
                edges.setdefault(source, {}).setdefault(match.group(1), []).append(
                    str(path.relative_to(root)))
    return edges


def upward(root):
    """(file, line number, included path, its layer) of every include of a higher layer."""
    found = []
    for path in sources(root):
        relative = path.relative_to(root)
        layer = relative.parts[0]
        if layer in UNCHECKED or layer not in RANKS or path.stem.endswith("_test"):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = ANY_INCLUDE.match(line)
            if not match:
                continue
            target = match.group(2)
            if target in RANKS and RANKS[target] > RANKS[layer]:
                found.append((str(relative), number, match.group(1), target))
    return found


def cycles(edges, only):
    """Strongly connected components of more than one folder (Tarjan), restricted to `only`."""
    nodes = sorted(n for n in set(edges) | {t for v in edges.values() for t in v} if n in only)
    index, low, stack, on, out, counter = {}, {}, [], set(), [], [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on.add(node)
        for target in sorted(edges.get(node, {})):
            if target not in only:
                continue
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                out.append(sorted(component))

    for node in nodes:
        if node not in index:
            visit(node)
    return out


def folder_graph(root, layer, depth, tests):
    """Edges between the folders `depth` deep under src/<layer>/ (tuples of path parts), each with
    the files that carry it. At depth 2 only folders of the same parent are joined."""
    edges = {}
    base = root / layer
    if not base.is_dir():
        return edges

    def node(parts):
        return tuple(parts[:depth]) if len(parts) > depth else None

    for path in sources(base):
        if not tests and path.stem.endswith("_test"):
            continue
        source = node(path.relative_to(base).parts)
        if source is None:
            continue
        for line in path.read_text(errors="replace").splitlines():
            match = ANY_INCLUDE.match(line)
            if not match or match.group(2) != layer:
                continue
            target = node(match.group(1).split("/")[1:])
            if target is None or target == source or target[:-1] != source[:-1]:
                continue
            edges.setdefault(source, {}).setdefault(target, []).append(str(path.relative_to(root)))
    return edges


def nested_cycles(root, tests):
    """"cycle: ..." lines for the folders of src/routes/ and the subfolders of every folder of
    src/routes/ and src/services/ (the folders of src/services/ themselves are `cycles`' own)."""
    lines = []
    for layer, depth in (("routes", 1), ("routes", 2), ("services", 2)):
        edges = folder_graph(root, layer, depth, tests)
        nodes = set(edges) | {t for v in edges.values() for t in v}
        for component in cycles(edges, nodes):
            parent = "/".join((layer,) + component[0][:-1])
            lines.append(f"cycle: {parent}: " + " ".join(n[-1] for n in component))
    return lines


def test_support_includes(root):
    """(file, line number, included path) of every include of test code by product code."""
    found = []
    for path in sources(root):
        relative = path.relative_to(root)
        if relative.parts[0] == "test_support" or path.stem.endswith("_test"):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = ANY_INCLUDE.match(line)
            if match and (match.group(2) == "test_support" or match.group(1).endswith("_fixture.hpp")):
                found.append((str(relative), number, match.group(1)))
    return found


CODE = re.compile(r'R"([^(\s]*)\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|'
                  r'//[^\n]*|/\*(?:.|\n)*?\*/|^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', re.M)
OPERATOR = re.compile(r"\boperator\s*(\(\)|\[\]|<=>|<<=?|>>=?|->\*?|[^\s(\w]+|\w+)")
NAME = re.compile(r"(~?[A-Za-z_]\w*|@operator@)\s*\($")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype",
                 "noexcept", "static_assert", "alignas", "requires", "throw", "__attribute__"}


def function_name(statement):
    """The name of the function a declaration or definition names, or None: the identifier just
    before its first parenthesis, with template arguments taken out, nothing of an initializer
    ("=") before it."""
    text = OPERATOR.sub("@operator@", statement)
    while True:
        shorter = re.sub(r"<[^<>;{}]*>", " ", text)
        if shorter == text:
            break
        text = shorter
    first = text.find("(")
    if first < 0 or "=" in text[:first]:
        return None
    head = text[:first + 1].strip()
    if re.match(r"(using|typedef|extern\s+template|friend\s+(class|struct))\b", head):
        return None
    match = NAME.search(head)
    if not match:
        return None
    name = match.group(1)
    if name == "@operator@":
        # Operators all go by the one name "operator": a declared operator counts as defined
        # when models/ defines any (the check is weakest there).
        return "operator"
    if name in NOT_FUNCTIONS or (name.isupper() and len(name) > 1):
        return None
    return name


def declarations(text):
    """(name, line, has_body) of the functions declared or defined at namespace and class scope
    of C++ source `text`: a statement ending in ";" declares (with "= default" or "= delete"
    it also defines, with "= 0" it needs no definition), one opening "{" defines."""
    code = CODE.sub(lambda m: "\n" * m.group(0).count("\n") + ('""' if m.group(0)[:1] in "R\"'" else " "),
                    text)
    out = []
    scopes = []          # "scope" (namespace, class) or "skip" (bodies, initializers, enums)
    statement, start, started = [], 0, False
    parens = 0
    line = 1
    for char in code:
        if char == "\n":
            line += 1
        skipping = any(kind == "skip" for kind in scopes)
        if char in "([":
            parens += 1
        elif char in ")]":
            parens = max(0, parens - 1)
        if skipping:
            if parens == 0 and char == "{":
                scopes.append("skip")
            elif parens == 0 and char == "}":
                scopes.pop()
                statement, started = [], False
            continue
        if parens > 0 or char not in "{};":
            if not char.isspace() and not started:
                start, started = line, True
            statement.append(char)
            continue
        text_so_far = " ".join("".join(statement).split())
        if char == ";":
            name = function_name(text_so_far)
            if name:
                tail = re.search(r"=\s*(default|delete|0)\s*$", text_so_far)
                if not (tail and tail.group(1) == "0"):
                    out.append((name, start, bool(tail)))
        elif char == "{":
            head = re.sub(r"^template\s*<.*?>\s*", "", text_so_far)
            if re.match(r"(inline\s+)?namespace\b|extern\b", head) or (
                    re.match(r"(class|struct|union)\b", head) and "(" not in head.split(":")[0]):
                scopes.append("scope")
            else:
                name = None if re.match(r"enum\b", head) else function_name(text_so_far)
                if name:
                    out.append((name, start, True))
                scopes.append("skip")
        elif char == "}":
            if scopes:
                scopes.pop()
        statement, started = [], False
    return out


def undefined_models(root):
    """(header, line, name) of every function a models/ header declares that no file of models/
    defines (see the module's notes for what counts)."""
    base = root / "models"
    if not base.is_dir():
        return []
    defined, declared = set(), []
    for path in sources(base):
        if path.stem.endswith("_test"):
            continue
        for name, number, has_body in declarations(path.read_text(errors="replace")):
            if has_body:
                defined.add(name)
            elif path.suffix in (".hpp", ".h"):
                declared.append((str(path.relative_to(root)), number, name))
    return [entry for entry in declared if entry[2] not in defined]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--src", default=str(pathlib.Path(__file__).resolve().parent.parent / "src"))
    parser.add_argument("--only", nargs="*", help="folders to show and check (default: all)")
    parser.add_argument("--files", action="store_true", help="name the files behind each edge")
    parser.add_argument("--tests", action="store_true", help="count the unit tests' includes too")
    args = parser.parse_args()
    root = pathlib.Path(args.src)
    edges = graph(root, args.tests)
    only = set(args.only) if args.only else set(edges) | {t for v in edges.values() for t in v}
    for source in sorted(edges):
        if source not in only:
            continue
        targets = [t for t in sorted(edges[source]) if t in only]
        if not targets:
            continue
        print(f"{source} -> {', '.join(targets)}")
        if args.files:
            for target in targets:
                for name in sorted(set(edges[source][target])):
                    print(f"    {target}: {name}")
    found = cycles(edges, only)
    for component in found:
        print("cycle: " + " ".join(component))
    nested = nested_cycles(root, args.tests)
    for line in nested:
        print(line)
    raised = upward(root)
    for name, number, included, target in raised:
        print(f'upward: {name}:{number}: "{included}" ({name.split("/")[0]} may not include {target})')
    tested = test_support_includes(root)
    for name, number, included in tested:
        print(f'test-support: {name}:{number}: "{included}" (product code may not include test code)')
    undefined = undefined_models(root)
    for name, number, function in undefined:
        print(f"undefined: {name}:{number}: {function} (declared in models/, defined outside it)")
    return 1 if found or nested or raised or tested or undefined else 0


if __name__ == "__main__":
    sys.exit(main())
