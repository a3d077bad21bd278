#!/usr/bin/env python3
"""Prints the include graph between the folders of src/services/ and checks the layers.

Each line names a folder, the folders it includes ("services/<folder>/..." lines) and, with
--files, the files that carry each edge. Unit tests (*_test.cpp) may reach above their folder to
exercise it with its neighbours, so they count only with --tests. Cycles between folders are
listed at the end.

The layers of src/ depend downwards only: main > routes > services > clients > models. Every
include of a file of a higher layer is printed as "upward: <file>:<line>: <include>"; unit tests
are left out, and so are src/test_support/ (test code, which may include any layer),
src/lambda_runtime/ and src/ecs_relay/ (programs of their own). The programs that main/
dispatches to (src/ui/, src/tui_runtime/, src/update/ and the terminal layer src/console/ they
share) count as main's layer. The exit status is 1 when there is an upward include, or a cycle
among the folders named with --only (all folders by default).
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
    raised = upward(root)
    for name, number, included, target in raised:
        print(f'upward: {name}:{number}: "{included}" ({name.split("/")[0]} may not include {target})')
    return 1 if found or raised else 0


if __name__ == "__main__":
    sys.exit(main())
