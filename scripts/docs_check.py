#!/usr/bin/env python3
"""Checks that the user's documents keep up with the code:

- every service the server registers (the rows of `registrations[]` in src/main/services.cpp that
  have a descriptor) has a row in README.md's table of services -- a table row whose first cell
  names it in backticks -- and that row links to a page under docs/services/ that exists;
- every QUORAVIN_* variable the product code names (a string literal "QUORAVIN_..." in src/,
  tests left out) has a row in one of README.md's tables whose first cell names it;
- every flag the executable accepts (the names in the table `flags` of src/main/invocation.cpp)
  is named on README.md or a page under docs/services/, and every flag that those name on a
  command line of quoravin (`quoravin ...`, `build/server/quoravin ...`, `scripts/run ...`, which
  passes its arguments on) is one the executable accepts; the aws CLI's flags are not quoravin's.

Prints one line per fault ("service: ...", "setting: ...", "flag: ...") and exits 1 when there
is any.

  python3 scripts/docs_check.py [--root DIR]
"""
import argparse
import pathlib
import re
import sys

ROW = re.compile(r"^\s*\{\s*([^,{}]+?)\s*,\s*([^,{}]+?)\s*,\s*\w+\s*\}\s*,")
CONSTANT = r"constexpr\s+std::string_view\s+{}\s*=\s*\"([^\"]+)\""
VARIABLE = re.compile(r"\"(QUORAVIN_[A-Z0-9_]+)\"")
TICKED = re.compile(r"`([^`]+)`")
PAGE = re.compile(r"\((docs/services/[^)#\s]+\.md)(?:#[^)]*)?\)")
FLAG = re.compile(r"\"(-{1,2}[a-z][a-z-]*)\"")
# quoravin's command lines: the program by its name or a path to it, or scripts/run, and the flags
# that follow it.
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
            cells = line.strip().strip("|").split("|")
            rows.append((cells[0], line))
    return rows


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


def flag_faults(root):
    documents = [root / "README.md"] + sorted((root / "docs/services").glob("*.md"))
    texts = {path.relative_to(root): path.read_text() for path in documents}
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
    out += flag_faults(root)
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
