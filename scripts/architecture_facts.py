#!/usr/bin/env python3
"""Prints the facts of docs/architecture.md that the code itself states, as the page's generated
block (between GENERATED and END below):

- the layers of src/ and the rank each folder counts as (scripts/include_graph.py's LAYERS and
  PROGRAMS);
- the edges between the folders of src/services/, unit tests left out, as scripts/include_graph.py
  prints them (its lines "folder -> folders");
- the registrations: each row of `registrations[]` in src/main/services.cpp, in its order, with the
  served name, the header under src/routes/ that declares its descriptor and its factory;
- the request dispatch: each request layer's operations.hpp (the signing name and how many
  operations it lists) and the files of that layer and of its service's folder that hold an
  operation table (those including models/operation_table.hpp).

scripts/docs_check.py fails when the page's block differs from what this prints.

  python3 scripts/architecture_facts.py [--root DIR]           print the block
  python3 scripts/architecture_facts.py [--root DIR] --write   write it into docs/architecture.md
"""
import argparse
import importlib.util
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


def block(root):
    """The generated block, its marker lines included."""
    src = root / "src"
    graph = include_graph()
    parts = [layers(graph), edges(src), registrations(src), dispatch(src)]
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
