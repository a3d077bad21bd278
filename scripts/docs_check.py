#!/usr/bin/env python3
"""Checks that the user's documents keep up with the code:

- every service the server registers (the rows of `registrations[]` in src/main/services.cpp that
  have a descriptor) has a row in README.md's table of services -- a table row whose first cell
  names it in backticks -- and that row links to a page under docs/services/ that exists;
- every QUORAVIN_* variable the product code names (a string literal "QUORAVIN_..." in src/,
  tests left out) has a row in one of README.md's tables whose first cell names it;
- every row of README.md that links a page under docs/services/ says in its table's "after a
  restart" column whether the service keeps its state ("kept ...") or starts empty ("empty ...");
- no paragraph of README.md or of a page under docs/services/ is longer than LONGEST_PARAGRAPH
  lines (outside code blocks; a list item, a table row or a heading ends one), and no heading of
  one holds more than LONGEST_SECTION lines of prose before the next: a longer text is split under
  headings by topic;
- every flag the executable accepts (the names in the table `flags` of src/main/invocation.cpp)
  is named on README.md or a page under docs/services/, and every flag that those name on a
  command line of quoravin (`quoravin ...`, `build/server/quoravin ...`, `scripts/run ...`, which
  passes its arguments on) is one the executable accepts; the aws CLI's flags are not quoravin's;
- docs/architecture.md holds the generated block of scripts/architecture_facts.py (the layers, the
  edges between service folders, the registrations, the dispatch and the rest it prints) exactly as
  that script prints it from the code now;
- every page of LINKED exists and the page that introduces it links to it; those pages are
  documents as README.md and docs/services/ are, for the paragraph, section and flag checks.

Prints one line per fault ("service: ...", "setting: ...", "restart: ...", "paragraph: ...",
"section: ...", "flag: ...", "architecture: ...", "page: ...") and exits 1 when there is any.

  python3 scripts/docs_check.py [--root DIR]
"""
import argparse
import importlib.util
import pathlib
import re
import sys

ROW = re.compile(r"^\s*\{\s*([^,{}]+?)\s*,\s*([^,{}]+?)\s*,\s*\w+\s*\}\s*,")
CONSTANT = r"constexpr\s+std::string_view\s+{}\s*=\s*\"([^\"]+)\""
VARIABLE = re.compile(r"\"(QUORAVIN_[A-Z0-9_]+)\"")
TICKED = re.compile(r"`([^`]+)`")
PAGE = re.compile(r"\((docs/services/[^)#\s]+\.md)(?:#[^)]*)?\)")
RESTART_COLUMN = "after a restart"
RESTART_VALUES = ("kept", "empty")
LONGEST_PARAGRAPH = 40
LONGEST_SECTION = 60
CELL_BORDER = re.compile(r"(?<!\\)\|")
ENDS_PARAGRAPH = re.compile(r"\s*(?:[-*+] |\d+\. |\||#)")
FLAG = re.compile(r"\"(-{1,2}[a-z][a-z-]*)\"")
# quoravin's command lines: the program by its name or a path to it, or scripts/run, and the flags
# that follow it.
# The pages of docs/ outside docs/services/, each with the page that must link to it.
LINKED = {"docs/console.md": "docs/architecture.md"}
COMMAND = re.compile(r"(?<![\w.-])(?:[\w.~$/-]*/)?(?:quoravin|scripts/run)((?:[ \t]+-[\w-]+)+)")


def registered(root):
    """The names of the registered services that are served, in the order registered."""
    text = (root / "src/main/services.cpp").read_text()
    table = text[text.index("registrations[] = {"):]
    table = table[:table.index("};")]
    headers = list((root / "src/routes").rglob("*.hpp"))
    names = []
    for line in table.splitlines()[1:]:
        match = ROW.match(line)
        if not match or match.group(2) == "nullptr":
            continue
        name = match.group(1)
        if name.startswith('"'):
            names.append(name.strip('"'))
            continue
        *namespace, constant = name.split("::")
        names.append(resolve(headers, "::".join(namespace), constant) or name)
    return names


def resolve(headers, namespace, constant):
    space = re.compile(r"namespace\s+quoravin::" + re.escape(namespace) + r"\s*\{")
    value = re.compile(CONSTANT.format(re.escape(constant)))
    for header in headers:
        text = header.read_text(errors="replace")
        if space.search(text):
            found = value.search(text)
            if found:
                return found.group(1)
    return None


def table_rows(readme):
    """(first cell, whole line) of every table row of the README."""
    rows = []
    for line in readme.splitlines():
        if line.lstrip().startswith("|") and not re.match(r"^\s*\|[\s:|-]+\|?\s*$", line):
            rows.append((cells(line)[0], line))
    return rows


def cells(line):
    """The cells of a table row; "\\|" is a pipe inside a cell, as Markdown tables write it."""
    return [cell.strip() for cell in CELL_BORDER.split(line.strip().strip("|"))]


def restart_faults(readme):
    """A fault for each row linking a page whose table has no "after a restart" column, or whose
    cell there neither begins "kept" nor "empty"."""
    out = []
    header = None
    for line in readme.splitlines():
        if not line.lstrip().startswith("|"):
            header = None
            continue
        if header is None:
            header = [cell.lower() for cell in cells(line)]
            continue
        if re.match(r"^\s*\|[\s:|-]+\|?\s*$", line) or not PAGE.search(line):
            continue
        row = cells(line)
        names = ", ".join(f"`{name}`" for name in TICKED.findall(row[0])) or row[0]
        at = header.index(RESTART_COLUMN) if RESTART_COLUMN in header else None
        said = row[at] if at is not None and at < len(row) else ""
        if not said.startswith(RESTART_VALUES):
            out.append(f"restart: the row of {names} does not say whether it is kept or starts "
                       f"empty after a restart (its \"{RESTART_COLUMN}\" cell)")
    return out


def paragraph_faults(name, text):
    """A fault for each paragraph of `text` longer than LONGEST_PARAGRAPH lines, and for each
    heading (or the text before the first) over more than LONGEST_SECTION lines of prose."""
    out = []
    start, length, fenced = 0, 0, False
    heading, heading_line, prose = "(the top)", 1, 0

    def close():
        if length > LONGEST_PARAGRAPH:
            out.append(f"paragraph: {name}:{start} runs {length} lines (at most "
                       f"{LONGEST_PARAGRAPH}): split it under headings by topic")

    def close_section():
        if prose > LONGEST_SECTION:
            out.append(f"section: {name}:{heading_line} \"{heading}\" holds {prose} lines of "
                       f"prose (at most {LONGEST_SECTION}): give it headings by topic")

    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            close()
            length = 0
            continue
        if fenced:
            continue
        if not line.strip() or ENDS_PARAGRAPH.match(line):
            close()
            length = 0
            if line.startswith("#"):
                close_section()
                heading, heading_line, prose = line.lstrip("#").strip(), number, 0
            if not line.strip() or line.lstrip().startswith(("|", "#")):
                continue
        if length == 0:
            start = number
        length += 1
        prose += 1
    close()
    close_section()
    return out


def settings_named(root):
    found = set()
    for path in (root / "src").rglob("*"):
        if path.suffix not in (".cpp", ".hpp", ".h") or path.stem.endswith("_test"):
            continue
        if "test_support" in path.parts:
            continue
        found.update(VARIABLE.findall(path.read_text(errors="replace")))
    return sorted(found)


def accepted_flags(root):
    """The flags of the executable, other spellings included, in the order of its table."""
    text = (root / "src/main/invocation.cpp").read_text()
    table = text[text.index(" flags{{"):]
    return FLAG.findall(table[:table.index("}};")])


def documents(root):
    """README.md, the pages under docs/services/ and the pages of LINKED that exist."""
    linked = [root / page for page in LINKED if (root / page).is_file()]
    return [root / "README.md", *sorted((root / "docs" / "services").glob("*.md")), *linked]


def linked_faults(root):
    """A fault for each page of LINKED that is missing or that its introducing page does not link."""
    out = []
    for page, parent in LINKED.items():
        if not (root / page).is_file():
            out.append(f"page: {page} does not exist")
            continue
        target = pathlib.PurePosixPath(page).relative_to(pathlib.PurePosixPath(parent).parent)
        text = (root / parent).read_text() if (root / parent).is_file() else ""
        if f"]({target})" not in text and f"]({page})" not in text:
            out.append(f"page: {parent} does not link {page} (a Markdown link to {target})")
    return out


def flag_faults(root):
    texts = {path.relative_to(root): path.read_text() for path in documents(root)}
    accepted = accepted_flags(root)
    out = []
    for flag in accepted:
        named = re.compile(r"(?<![\w-])" + re.escape(flag) + r"(?![\w-])")
        if not any(named.search(text) for text in texts.values()):
            out.append(f"flag: {flag}, which quoravin accepts, is named on neither README.md nor a page")
    for path, text in texts.items():
        for line in COMMAND.findall(text):
            for flag in line.split():
                if flag not in accepted:
                    out.append(f"flag: {path} names {flag} on a quoravin command line; quoravin "
                               f"accepts only {', '.join(accepted)}")
    return out


def architecture_faults(root):
    """A fault when docs/architecture.md lacks the generated block or holds another than the one
    scripts/architecture_facts.py prints from the code now."""
    path = pathlib.Path(__file__).resolve().parent / "architecture_facts.py"
    spec = importlib.util.spec_from_file_location("architecture_facts", path)
    facts = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(facts)
    page = root / facts.PAGE
    held = facts.current(page.read_text()) if page.is_file() else None
    if held is None:
        return [f"architecture: {facts.PAGE} holds no generated block (a line "
                f"\"{facts.GENERATED}\" followed by a line \"{facts.END}\")"]
    if held != facts.block(root):
        return [f"architecture: the generated block of {facts.PAGE} differs from what the code "
                f"says now: regenerate it with `{facts.REGENERATE}`"]
    return []


def faults(root):
    readme = (root / "README.md").read_text()
    rows = table_rows(readme)
    out = []
    for service in registered(root):
        # The configuration's table names some services' sections too: the row with a page wins.
        named = [line for first, line in rows if service in TICKED.findall(first)]
        row = next((line for line in named if PAGE.search(line)), named[0] if named else None)
        if row is None:
            out.append(f"service: `{service}` has no row in README.md's table of services")
            continue
        pages = PAGE.findall(row)
        if not pages:
            out.append(f"service: the row of `{service}` links to no page under docs/services/")
        for page in pages:
            if not (root / page).is_file():
                out.append(f"service: the page {page} of `{service}` does not exist")
    for variable in settings_named(root):
        if not any(variable in TICKED.findall(first) for first, _ in rows):
            out.append(f"setting: {variable} has no row in README.md's settings table")
    out.extend(restart_faults(readme))
    for document in documents(root):
        out.extend(paragraph_faults(document.relative_to(root).as_posix(), document.read_text()))
    out += linked_faults(root)
    out += flag_faults(root)
    out += architecture_faults(root)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent))
    found = faults(pathlib.Path(parser.parse_args().root))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
