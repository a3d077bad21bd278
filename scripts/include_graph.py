#!/usr/bin/env python3
"""Prints the include graph between the folders of src/services/ and checks the layers.

Each line names a folder, the folders it includes ("services/<folder>/..." lines) and, with
--files, the files that carry each edge. Unit tests (*_test.cpp) may reach above their folder to
exercise it with its neighbours, so they count only with --tests (and even then not for the edge
rule and the knots within a folder). Cycles are listed at the end: between the folders of
src/services/ ("cycle: a b"), and within every other folder of src/ at every depth, of every
layer and program, test support aside ("cycle: routes: gateway partitions.hpp", "cycle:
services/dynamodb/expression: overlap.hpp parser"). The nodes of a folder are its subfolders and
its own files, one per header with its source ("cycle: services/s3control: grants
s3control.hpp"), so that components which include their owner, which includes them, form a knot;
an include joins the two nodes of the deepest folder that holds both files.

Every include is read as the compiler reads it: a quoted one against the including file's folder
when it starts with "./" or "../" or names a file there ("x.hpp" beside it), against src/
otherwise; an angled one against src/ when its first folder is one of src/'s. So a relative
include counts for every rule below as the file it names does.

A folder of src/services/ reaches another only through an interface of services/invocation/ or a
primitive (PRIMITIVES, each with its reason): any other edge between two folders is printed as
"edge: a -> b" and fails, its files listed under it with --files.

PENDING names the edges and the knots that were there when these rules came, each allowed only
while it stands: a knot within the nodes of its entry passes, and so does the entry's edge; an
entry that no longer occurs is itself a fault ("stale pending entry: ..."), so that the list only
shrinks. Each allowed one is printed as "pending: ...". --pending FILE reads the list from a JSON
file instead ({"edges": [["a", "b"], ...], "cycles": [["services/a", "x.hpp y"], ...]}), for
other trees.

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
a "= default", in some file under src/models/ that is not a unit test ("undefined: ..."), or be one
that a build step writes (GENERATED). The check
reads names, not signatures: a body of any function of that name, in any class, counts. It strips
comments, strings and the preprocessor, tracks braces, and takes the name before a statement's
first parenthesis (template arguments removed); macros (ALL_CAPS names) are not functions.

The exit status is 1 when there is an upward include, an include of test support, a model
function defined outside models/, an edge to another service folder, a stale pending entry or a
cycle (the --only filter narrows the folders of src/services/ that are shown and checked, edges
included; the other checks always cover the whole tree).
"""
import argparse
import json
import pathlib
import posixpath
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SOURCES = (".cpp", ".hpp", ".h", ".cc")

# The rank of each folder of src/: a file may include files of its own rank or below.
LAYERS = {"models": 0, "clients": 1, "services": 2, "routes": 3, "main": 4}
PROGRAMS = ("ui", "tui_runtime", "update", "console", "tui")
RANKS = {**LAYERS, **{name: LAYERS["main"] for name in PROGRAMS}}
UNCHECKED = ("test_support", "lambda_runtime", "ecs_relay")
# The folders whose knots are not checked: test code.
OUTSIDE = ("test_support",)

# The folders of src/services/ that any service may include: what no service owns.
INTERFACES = "invocation"  # the narrow faces one service hands another, implemented by the callee
PRIMITIVES = {
    "clock": "the injected time every service reads",
    "engine": "the logged-state engine and its components, under every service's state",
    "ids": "identifier sources",
    "locks": "the writer-preferring mutex and the flat combiner",
    "loops": "periodic loops beside the background runner",
    "background": "the background runner",
    "context": "the request context threaded through calls",
    "policy": "the policy language and its evaluator, shared by every resource policy",
    "partitions": "the simulated partitions and the region link work crosses regions through",
    "observability": "events, spans and the capture of what a call did",
    "resource_tags": "the shared limits of resource tag keys and values",
    "images": "the workload images a function, a task or a job runs",
    "glob": "wildcard matching",
    "json_path": "JSON paths of the state and event languages",
    "event_patterns": "event pattern matching of rules and filters",
    "workload_identity": "the credentials a workload is handed",
    "lifecycle": "the shutdown signal every wait ends on, and the data directory's owner",
}

# The edges and knots on the tree when these rules came; each goes once its owners remove it.
PENDING = {
    "edges": [],
    "cycles": [],
}


def sources(root):
    for path in sorted(root.rglob("*")):
        if path.suffix in SOURCES and path.is_file():
            yield path


def resolved(root, path, written, quoted):
    """The file of src/ (`root`) that an include of `path` names, as the tuple of its parts under
    src/, or None when it names none. A quoted include is read as the compiler reads it: against
    the including file's folder when it starts with "./" or "../" or names a file there, against
    src/ otherwise; an angled one only against src/, and only when its first folder is one of
    src/'s (<fmt/format.h> is no file of ours). An include that climbs out of src/ names none."""
    folder = path.parent.relative_to(root)
    if quoted and (written.startswith(("./", "../")) or (path.parent / written).is_file()):
        text = posixpath.normpath(posixpath.join(folder.as_posix(), written))
    else:
        text = posixpath.normpath(written)
        if not quoted and not (root / text.split("/")[0]).is_dir():
            return None
    if text == ".." or text.startswith(("../", "/")):
        return None
    return tuple(text.split("/"))


_INCLUDES = {}


def includes(root):
    """{file of src/ as parts: [(line number, the include as written, the file it names as parts)]}
    of every source under `root`, read once per run."""
    key = str(root)
    if key not in _INCLUDES:
        table = {}
        for path in sources(root):
            found = []
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                written = match.group(1) if match.group(1) is not None else match.group(2)
                target = resolved(root, path, written, match.group(1) is not None)
                if target is not None:
                    found.append((number, written, target))
            table[path.relative_to(root).parts] = found
        _INCLUDES[key] = table
    return _INCLUDES[key]


def is_test(parts):
    return pathlib.PurePath(parts[-1]).stem.endswith("_test")


def graph(root, tests):
    edges = {}
    for parts, found in includes(root).items():
        if parts[0] != "services" or len(parts) < 3 or (not tests and is_test(parts)):
            continue
        source = parts[1]
        for _, _, target in found:
            if len(target) >= 3 and target[0] == "services" and target[1] != source:
                edges.setdefault(source, {}).setdefault(target[1], []).append("/".join(parts))
    return edges


def upward(root):
    """(file, line number, the include as written, its layer) of every include of a higher layer."""
    found = []
    for parts, listed in includes(root).items():
        layer = parts[0]
        if layer in UNCHECKED or layer not in RANKS or is_test(parts):
            continue
        for number, written, target in listed:
            if target[0] in RANKS and RANKS[target[0]] > RANKS[layer]:
                found.append(("/".join(parts), number, written, target[0]))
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


def node(root, parts, depth):
    """The node that the file `parts` (under src/) is among the nodes of its folder `depth` deep:
    the subfolder it lies in, or, for a file directly in that folder, its header ("book.hpp", its
    source counted with it) or, without one, its own name."""
    if len(parts) > depth + 1:
        return parts[depth]
    name = pathlib.PurePath(parts[-1])
    header = name.stem + ".hpp"
    return header if root.joinpath(*parts[:-1], header).is_file() else name.name


def folder_graphs(root, tests):
    """{folder as parts: {node: {node: [files]}}}: within every folder of src/ at every depth but
    src/ itself (whose layers `upward` ranks), the edges between its nodes (its subfolders and its
    own files) that the includes of the files under it carry. Test support is left out, and unit
    tests unless `tests`."""
    graphs = {}
    for parts, found in includes(root).items():
        if parts[0] in OUTSIDE or (not tests and is_test(parts)):
            continue
        for _, _, target in found:
            depth = 0
            while depth < min(len(parts), len(target)) - 1 and parts[depth] == target[depth]:
                depth += 1
            if depth == 0:
                continue
            source, included = node(root, parts, depth), node(root, target, depth)
            if source != included:
                graphs.setdefault(parts[:depth], {}).setdefault(source, {}).setdefault(
                    included, []).append("/".join(parts))
    return graphs


def nested_cycles(root, tests):
    """(folder, node names) of the cycles between the nodes of every folder that
    `folder_graphs` joins; of src/services/, only those through a file directly in it (the
    cycles between its folders alone are `cycles`' own)."""
    found = []
    for folder, edges in sorted(folder_graphs(root, tests).items()):
        nodes = set(edges) | {t for v in edges.values() for t in v}
        for component in cycles(edges, nodes):
            if folder == ("services",) and not any(
                    pathlib.PurePath(name).suffix in SOURCES for name in component):
                continue
            found.append(("/".join(folder), component))
    return found


def forbidden_edges(edges, only):
    """(source, target) of every edge between service folders whose target is neither
    services/invocation/ nor a primitive, among the sources in `only`."""
    return [(source, target) for source in sorted(edges) if source in only
            for target in sorted(edges[source])
            if target != INTERFACES and target not in PRIMITIVES]


def judge(pending, edges, cycles_found, only):
    """The faults and the allowed ones of `edges` and `cycles_found` ((parent, nodes) pairs) under
    `pending`: (forbidden edges, cycles, stale entries, allowed lines)."""
    allowed_edges = {tuple(edge) for edge in pending.get("edges", [])}
    allowed_cycles = [(parent, set(nodes.split())) for parent, nodes in pending.get("cycles", [])]
    bad_edges, allowed = [], []
    for edge in edges:
        if edge in allowed_edges:
            allowed.append(f"pending: edge: {edge[0]} -> {edge[1]}")
        else:
            bad_edges.append(edge)
    bad_cycles, used = [], set()
    for parent, nodes in cycles_found:
        holders = [k for k, (where, names) in enumerate(allowed_cycles)
                   if where == parent and set(nodes) <= names]
        used.update(holders)
        text = f"cycle: {parent}: " + " ".join(nodes)
        (allowed if holders else bad_cycles).append(("pending: " + text) if holders else text)
    stale = [f"stale pending entry: edge {a} -> {b}" for a, b in sorted(allowed_edges)
             if a in only and (a, b) not in set(edges)]
    stale += [f"stale pending entry: cycle {parent}: {' '.join(sorted(names))}"
              for k, (parent, names) in enumerate(allowed_cycles) if k not in used]
    return bad_edges, bad_cycles, stale, allowed


def test_support_includes(root):
    """(file, line number, the include as written) of every include of test code by product code."""
    found = []
    for parts, listed in includes(root).items():
        if parts[0] == "test_support" or is_test(parts):
            continue
        for number, written, target in listed:
            if target[0] == "test_support" or target[-1].endswith("_fixture.hpp"):
                found.append(("/".join(parts), number, written))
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


# Functions a models/ header declares whose bodies a build step writes (not in src/): the header,
# the names, and the writer.
GENERATED = {
    # scripts/family_models.py writes the compressed S3-family models into the build's
    # generated/family_models.cpp.
    "models/s3/family_models.hpp": ("index_gzip", "models_gzip"),
}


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
    return [entry for entry in declared
            if entry[2] not in defined and entry[2] not in GENERATED.get(entry[0], ())]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", help="the source tree whose src/ to check (default: this one)")
    parser.add_argument("--src", default=str(pathlib.Path(__file__).resolve().parent.parent / "src"))
    parser.add_argument("--pending", help="a JSON file of the pending entries, instead of PENDING")
    parser.add_argument("--only", nargs="*", help="folders to show and check (default: all)")
    parser.add_argument("--files", action="store_true", help="name the files behind each edge")
    parser.add_argument("--tests", action="store_true", help="count the unit tests' includes too")
    args = parser.parse_args()
    root = pathlib.Path(args.root) / "src" if args.root else pathlib.Path(args.src)
    pending = json.loads(pathlib.Path(args.pending).read_text()) if args.pending else PENDING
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
    # The rules hold for the product: unit tests may reach another folder to test with it.
    product = graph(root, False) if args.tests else edges
    bad_edges, nested, stale, allowed = judge(
        pending, forbidden_edges(product, only), nested_cycles(root, False), only)
    for source, target in bad_edges:
        print(f"edge: {source} -> {target} (a service folder reaches another only through "
              f"services/{INTERFACES}/ or a primitive)")
        if args.files:
            for name in sorted(set(product[source][target])):
                print(f"    {name}")
    for line in nested + stale:
        print(line)
    for line in allowed:
        print(line)
        if args.files and line.startswith("pending: edge: "):
            source, target = line[len("pending: edge: "):].split(" -> ")
            for name in sorted(set(product[source][target])):
                print(f"    {name}")
    raised = upward(root)
    for name, number, included, target in raised:
        print(f'upward: {name}:{number}: "{included}" ({name.split("/")[0]} may not include {target})')
    tested = test_support_includes(root)
    for name, number, included in tested:
        print(f'test-support: {name}:{number}: "{included}" (product code may not include test code)')
    undefined = undefined_models(root)
    for name, number, function in undefined:
        print(f"undefined: {name}:{number}: {function} (declared in models/, defined outside it)")
    faults = found or bad_edges or nested or stale or raised or tested or undefined
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
