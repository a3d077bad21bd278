#!/usr/bin/env python3
"""Prints the include graph between the folders of src/services/.

Each line names a folder, the folders it includes ("services/<folder>/..." lines) and, with
--files, the files that carry each edge. Unit tests (*_test.cpp) may reach above their folder to
exercise it with its neighbours, so they count only with --tests. Cycles between folders are
listed at the end; the exit status is 1 when there is one among the folders named with --only
(all folders by default).
"""
import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"services/([^/"]+)/')


def graph(root, tests):
    edges = {}
    for path in sorted((root / "services").rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".cc") or not path.is_file():
            continue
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
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--src", default=str(pathlib.Path(__file__).resolve().parent.parent / "src"))
    parser.add_argument("--only", nargs="*", help="folders to show and check (default: all)")
    parser.add_argument("--files", action="store_true", help="name the files behind each edge")
    parser.add_argument("--tests", action="store_true", help="count the unit tests' includes too")
    args = parser.parse_args()
    edges = graph(pathlib.Path(args.src), args.tests)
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
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
