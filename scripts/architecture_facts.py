#!/usr/bin/env python3
"""Prints the facts of docs/architecture.md that the code itself states, as the page's generated
block (between GENERATED and END below):

- the layers of src/ and the rank each folder counts as (scripts/include_graph.py's LAYERS and
  PROGRAMS), and the folders the layer check leaves out (its UNCHECKED);
- the edges between the folders of src/services/, unit tests left out, as scripts/include_graph.py
  prints them (its lines "folder -> folders");
- the registrations: each row of `registrations[]` in src/main/services.cpp, in its order, with the
  served name, the header under src/routes/ that declares its descriptor and its factory;
- the request dispatch: each request layer's operations.hpp (the signing name and how many
  operations it lists) and the files of that layer and of its service's folder that hold an
  operation table (those including models/operation_table.hpp);
- the operation tables held to their lists: the files that call `lists_exactly`, the tables that
  routes/operation_tables_test.cpp includes, the request layers (folders of src/routes/ with an
  `*_endpoint.hpp`) that list no operations and those with no table in their folder or their
  service's;
- the folders of src/services/ that meet the wire themselves: those whose code names `AwsRequest`
  or `AwsResponse`, those holding an operation table whose handlers take and give JSON, and
  those including an XML reader or writer of models/ (comments do not count);
- the state: the product files that name `RegionState<`, `LoggedState<`, the engine's bases
  (`PlainBook`, `UndoingBook`, `ReplacingChange`, `LoggedLifecycle`) and the factory helpers
  `start_logged` and `logged_service`;
- the interfaces of src/services/invocation/ (a class there with a pure virtual function), the
  files that derive from each and the folders that include its header;
- the files that include models/aws/json_members.hpp, the services' ARN builders
  (models/<service>/arns.hpp) and the findings scripts/conventions_pending.json still allows;
- the serving hooks: the factories of src/main/ that give listeners, host names' certificates or
  the certificates' material.

scripts/docs_check.py fails when the page's block differs from what this prints.

  python3 scripts/architecture_facts.py [--root DIR]           print the block
  python3 scripts/architecture_facts.py [--root DIR] --write   write it into docs/architecture.md
"""
import argparse
import functools
import importlib.util
import json
import pathlib
import re
import subprocess
import sys

GENERATED = "<!-- generated: scripts/architecture_facts.py -->"
END = "<!-- end generated -->"
PAGE = pathlib.Path("docs/architecture.md")
REGENERATE = "python3 scripts/architecture_facts.py --write"

ROW = re.compile(r"^\s*\{\s*([^,{}]+?)\s*,\s*([^,{}]+?)\s*,\s*(\w+)\s*\}\s*,")
CONSTANT = r"constexpr\s+std::string_view\s+{}\s*=\s*\"([^\"]+)\""
SERVICE = re.compile(r"service\s*=\s*\"([^\"]+)\"")
NAMES = re.compile(r"names\s*\{(.*?)\}\s*;", re.S)
TABLE = '#include "models/operation_table.hpp"'
EDGE = re.compile(r"^[\w.-]+ -> ")


def include_graph():
    path = pathlib.Path(__file__).resolve().parent / "include_graph.py"
    spec = importlib.util.spec_from_file_location("include_graph", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def product_files(folder):
    if not folder.is_dir():
        return []
    return [path for path in sorted(folder.rglob("*"))
            if path.suffix in (".cpp", ".hpp") and not path.stem.endswith("_test")]


def layers(graph):
    ranks = sorted(graph.LAYERS.items(), key=lambda item: -item[1])
    lines = ["Layers, highest first (a file includes only its own layer and those below):", ""]
    for name, rank in ranks:
        programs = [p for p in graph.PROGRAMS if graph.RANKS[p] == rank]
        named = ", ".join(f"`src/{program}/`" for program in programs)
        also = f" (and the programs {named})" if programs else ""
        lines.append(f"- `src/{name}/`{also}")
    return lines


def edges(src):
    """The lines "folder -> folders" that scripts/include_graph.py prints for `src`."""
    script = pathlib.Path(__file__).resolve().parent / "include_graph.py"
    printed = subprocess.run([sys.executable, str(script), "--src", str(src)], capture_output=True,
                             text=True, check=False).stdout
    lines = ["Edges between the folders of `src/services/` (unit tests left out), as "
             "`scripts/include_graph.py` prints them:", "", "```"]
    lines += [line for line in printed.splitlines() if EDGE.match(line)]
    return lines + ["```"]


def declaring_header(src, qualified):
    """The header under src/routes/ whose namespace declares `qualified`'s last name."""
    *namespace, name = qualified.split("::")
    space = re.compile(r"namespace\s+quoravin::" + re.escape("::".join(namespace)) + r"\s*\{")
    symbol = re.compile(r"(?<![\w:])" + re.escape(name) + r"\s*[(=]")
    for header in sorted((src / "routes").rglob("*.hpp")):
        text = header.read_text(errors="replace")
        if space.search(text) and symbol.search(text):
            return header.relative_to(src.parent).as_posix(), text
    return None, ""


def registrations(src):
    text = (src / "main/services.cpp").read_text()
    table = text[text.index("registrations[] = {"):]
    table = table[:table.index("};")]
    lines = ["Registrations, in the order the assembly builds them (`registrations[]` of "
             "`src/main/services.cpp`):", "",
             "| served as | descriptor | factory |", "|---|---|---|"]
    for line in table.splitlines()[1:]:
        match = ROW.match(line)
        if not match:
            continue
        name, descriptor, factory = match.groups()
        if name.startswith('"'):
            served = name.strip('"')
        else:
            header, header_text = declaring_header(src, name)
            value = re.search(CONSTANT.format(re.escape(name.split("::")[-1])), header_text)
            served = value.group(1) if value else name
        if descriptor == "nullptr":
            where = "none (built, not served)"
        else:
            header, _ = declaring_header(src, descriptor)
            where = f"`{descriptor}` ({header})" if header else f"`{descriptor}`"
        lines.append(f"| `{served}` | {where} | `{factory}` |")
    return lines


def dispatch(src):
    lines = ["Dispatch: the operations each request layer lists in its `operations.hpp`, and the "
             "files of that layer and of its service's folder that include "
             "`models/operation_table.hpp`:", "",
             "| layer | signing name | operations | operation tables |", "|---|---|---|---|"]
    for listing in sorted((src / "routes").glob("*/operations.hpp")):
        folder = listing.parent.name
        text = listing.read_text(errors="replace")
        service = SERVICE.search(text)
        names = NAMES.search(text)
        count = len(re.findall(r"\"[^\"]+\"", names.group(1))) if names else 0
        tables = [path.relative_to(src).as_posix()
                  for path in product_files(src / "routes" / folder) +
                  product_files(src / "services" / folder)
                  if TABLE in path.read_text(errors="replace")]
        lines.append(f"| `routes/{folder}/` | {service.group(1) if service else '?'} | {count} | "
                     f"{', '.join(f'`{t}`' for t in tables) or 'none'} |")
    return lines


# The sections below print what the prose of the page would otherwise have to restate: which
# folders and files have some property of the code. Each names the property it looks for.

WIRE = re.compile(r"\bAws(?:Request|Response)\b")
JSON_HANDLER = re.compile(r"nlohmann::json\s*\(\s*\*\s*\)")
XML = re.compile(r'#include "models/(?:xml|xml_reader|aws/xml)\.hpp"')
# A comment, or a string or character literal, which is kept (a "/*" inside one opens nothing).
COMMENT = re.compile(r'("(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])+\')|//[^\n]*|/\*.*?\*/', re.S)
CLASS = re.compile(r"^class\s+(\w+)\b[^;{]*\{", re.M)
MEMBERS = '#include "models/aws/json_members.hpp"'


def folder_of(relative):
    """The folder of src/ a file counts under: `main` for src/main/, else its layer and folder."""
    parts = relative.parts
    return parts[0] if parts[0] == "main" or len(parts) < 3 else f"{parts[0]}/{parts[1]}"


@functools.lru_cache(maxsize=None)
def code_of(path):
    """The text of `path` without its comments."""
    return COMMENT.sub(lambda match: match.group(1) or "", path.read_text(errors="replace"))


def folders_having(src, test, root="services"):
    """{folder of src/<root>/: [its product files for which test(code) holds]}."""
    found = {}
    for path in product_files(src / root):
        if test(code_of(path)):
            folder = path.relative_to(src / root).parts[0]
            found.setdefault(folder, []).append(path)
    return found


def named_folders(found, root="services"):
    return ", ".join(f"`{root}/{folder}/` ({len(files)})" for folder, files in sorted(found.items()))


def wire(src):
    """The services that still meet the wire: those naming the request and reply types, those
    whose operation tables take and give JSON members, those reading or writing XML."""
    requests = folders_having(src, WIRE.search)
    tables = folders_having(src, lambda code: TABLE in code and JSON_HANDLER.search(code))
    xml = folders_having(src, XML.search)
    return ["The folders of `src/services/` that meet the wire themselves (how many product files "
            "of each):", "",
            f"- name `AwsRequest` or `AwsResponse`: {named_folders(requests) or 'none'}",
            "- hold an operation table whose handlers take and give JSON members "
            f"(`nlohmann::json (*)(...)`): {named_folders(tables) or 'none'}",
            f"- include an XML reader or writer of `models/`: {named_folders(xml) or 'none'}"]


def files_naming(src, pattern, left_out=()):
    """The product files of src/ whose code matches `pattern`, the folders `left_out` aside."""
    # The longest name the pattern spells out, which every match holds (escapes aside).
    word = max(re.findall(r"[A-Za-z_]{3,}", re.sub(r"\\.", " ", pattern)), key=len)
    return [path.relative_to(src).as_posix() for path in product_files(src)
            if not path.relative_to(src).as_posix().startswith(left_out)
            and word in code_of(path) and re.search(pattern, code_of(path))]


def state(src):
    """Which files keep state on the region state and on the logged-state engine, and which build
    on the engine's bases."""
    # The engines themselves and the factory helpers that define `start_logged` and
    # `logged_service` are left out: they name what they define.
    engine = ("services/engine/", "test_support/", "main/factory.hpp", "main/logged_service.hpp")
    rows = [("in-memory state (`RegionState<`)", r"\bRegionState<"),
            ("durable state (`LoggedState<`)", r"\bLoggedState<"),
            ("`engine::PlainBook`", r"\bPlainBook\b"),
            ("`engine::UndoingBook`", r"\bUndoingBook\b"),
            ("`engine::ReplacingChange`", r"\bReplacingChange\b"),
            ("`engine::LoggedLifecycle`", r"\bLoggedLifecycle\b"),
            ("`start_logged` (a factory)", r"\bstart_logged\s*\("),
            ("`logged_service` (a factory)", r"\blogged_service\s*<")]
    lines = ["State: the product files that name each of the engines and their bases "
             "(`src/services/engine/` and the definitions in `src/main/factory.hpp` and "
             "`src/main/logged_service.hpp` left out):", "", "| names | files |", "|---|---|"]
    for label, pattern in rows:
        files = files_naming(src, pattern, engine)
        lines.append(f"| {label} | {', '.join(f'`{f}`' for f in files) or 'none'} |")
    return lines


def interfaces(src):
    """Each interface of services/invocation/ (a class there with a pure virtual function), the
    files outside that folder that derive from it and the folders of src/services/ and src/main/
    that include its header."""
    sources = [path for path in product_files(src)
               if "test_support" not in path.parts and not path.stem.endswith("_test_support")]
    codes = {path: code_of(path) for path in sources}
    lines = ["Interfaces of `src/services/invocation/` (a class with a pure virtual function), "
             "who implements each (a class deriving from it) and who includes its header:", "",
             "| interface | header | implemented in | included by |", "|---|---|---|---|"]
    for header in sorted((src / "services/invocation").glob("*.hpp")):
        text = code_of(header)
        name = header.relative_to(src).as_posix()
        include = f'#include "{name}"'
        users = sorted({folder_of(path.relative_to(src)) for path, code in codes.items()
                        if include in code} - {"services/invocation"})
        for match in CLASS.finditer(text):
            start, depth, at = match.end(), 1, match.end()
            while depth and at < len(text):
                depth += {"{": 1, "}": -1}.get(text[at], 0)
                at += 1
            if "= 0" not in text[start:at]:
                continue
            interface = match.group(1)
            derives = re.compile(r"(?:public|,)\s*(?:virtual\s+)?(?:[\w:]*::)?" + interface +
                                 r"\s*(?:[,{]|<)")
            implementers = [path.relative_to(src).as_posix() for path, code in codes.items()
                            if path.parent != header.parent and interface in code
                            and derives.search(code)]
            lines.append(f"| `{interface}` | `{header.name}` | "
                         f"{', '.join(f'`{i}`' for i in implementers) or 'none'} | "
                         f"{', '.join(f'`{u}/`' for u in users) or 'none'} |")
    return lines


def members(src):
    """The files that read a JSON request body's members through models/aws/json_members.hpp."""
    readers = [path.relative_to(src).as_posix() for path in product_files(src)
               if path.parent != src / "models/aws" and MEMBERS in path.read_text(errors="replace")]
    return ["The files that include the shared reader of a JSON body's members, "
            "`models/aws/json_members.hpp`:", "",
            ", ".join(f"`{r}`" for r in readers) or "none"]


def tables_checked(src):
    """Which operation tables are held to their layer's list, and where, and which request
    layers list no operations or hold no table."""
    compiled = files_naming(src, r"\blists_exactly\s*\(", ("models/",))
    test = (src / "routes/operation_tables_test.cpp")
    tested = re.findall(r'#include "((?:routes|services)/[^"]+)"', test.read_text()) \
        if test.is_file() else []
    tested = [t for t in tested if (src / t).is_file() and TABLE in (src / t).read_text()]
    layers = sorted(path.parent for path in (src / "routes").glob("*/*_endpoint.hpp")
                    if path.parent.name != "protocol")
    unlisted = [f"`routes/{layer.name}/`" for layer in sorted(set(layers))
                if not (layer / "operations.hpp").is_file()]
    untabled = [f"`routes/{layer.name}/`" for layer in sorted(set(layers))
                if not any(TABLE in path.read_text(errors="replace")
                           for path in product_files(layer) +
                           product_files(src / "services" / layer.name))]
    return ["Operation tables: the files whose tables are checked at compile time against their "
            "layer's `operations.hpp` (`lists_exactly`), and the tables that "
            "`routes/operation_tables_test.cpp` checks:", "",
            f"- at compile time: {', '.join(f'`{c}`' for c in compiled) or 'none'}",
            f"- by the test: {', '.join(f'`{t}`' for t in tested) or 'none'}",
            "- request layers (a folder of `src/routes/` with an `*_endpoint.hpp`) that list no "
            f"`operations.hpp`: {', '.join(unlisted) or 'none'}",
            "- request layers with no operation table in their folder or their service's: "
            f"{', '.join(untabled) or 'none'}"]


def kit(root):
    """The services' ARN builders and the findings scripts/conventions_check.py still lets pass."""
    src = root / "src"
    builders = sorted(path.parent.name for path in (src / "models").glob("*/arns.hpp"))
    pending = root / "scripts/conventions_pending.json"
    counts = json.loads(pending.read_text()) if pending.is_file() else {}
    left = ", ".join(f"{rule} {sum(files.values())} in {len(files)} files"
                     for rule, files in counts.items())
    return ["The kit: the services that name their resources through an ARN builder of their own "
            "(`models/<service>/arns.hpp`), and the findings per rule that "
            "`scripts/conventions_pending.json` still lets pass:", "",
            f"- ARN builders: {', '.join(f'`{b}`' for b in builders) or 'none'}",
            f"- pending: {left or 'none'}"]


def unchecked(graph):
    """The folders of src/ that the layer check leaves out."""
    left = getattr(graph, "UNCHECKED", ())
    return ["Left out of the layer check (`UNCHECKED` of `scripts/include_graph.py`): " +
            (", ".join(f"`src/{name}/`" for name in left) or "none") + "."]


def serving_hooks(src):
    """The factories of src/main/ that give the serving loop more than an endpoint: listeners,
    the certificates of host names, the certificates' material (fields of `BuiltService`)."""
    lines = ["Serving hooks: the factories of `src/main/` that set each field of `BuiltService` "
             "beyond its endpoint and its start and stop:", ""]
    factories = sorted((src / "main").glob("*_factory.cpp"))
    for field in ("listeners", "host_certificates", "certificate_materials"):
        setting = re.compile(r"\." + field + r"\s*(?:=|\.push_back|\.emplace_back)")
        named = [path.name for path in factories if setting.search(code_of(path))]
        lines.append(f"- `{field}`: {', '.join(f'`main/{n}`' for n in named) or 'none'}")
    return lines


def block(root):
    """The generated block, its marker lines included."""
    src = root / "src"
    graph = include_graph()
    parts = [layers(graph), unchecked(graph), edges(src), registrations(src), dispatch(src),
             tables_checked(src), wire(src), state(src), interfaces(src), members(src), kit(root),
             serving_hooks(src)]
    lines = [GENERATED]
    for part in parts:
        lines += [""] + part
    return "\n".join(lines + ["", END]) + "\n"


def current(text):
    """The block as the page holds it, or None when it has no whole one."""
    start = text.find(GENERATED)
    end = text.find(END, start + 1) if start >= 0 else -1
    if start < 0 or end < 0:
        return None
    return text[start:end + len(END)] + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent))
    parser.add_argument("--write", action="store_true", help="write the block into the page")
    options = parser.parse_args()
    root = pathlib.Path(options.root)
    fresh = block(root)
    if not options.write:
        sys.stdout.write(fresh)
        return 0
    page = root / PAGE
    text = page.read_text()
    old = current(text)
    if old is None:
        print(f"{PAGE} holds no line {GENERATED} followed by {END}", file=sys.stderr)
        return 1
    page.write_text(text.replace(old, fresh, 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
