#!/usr/bin/env python3
"""Counts the public member functions of each class and struct declared in the product headers
of src/ (not *_test / *_fixture headers, not src/test_support/) and prints those with more than
LIMIT (30 by default), largest first: "<count> <class> <header>:<line>".

  python3 scripts/class_size.py [--limit N] [--all] [SRC]

A member function is a declaration in a public section of the class body that has a parameter
list: constructors, the destructor, assignment operators and deleted functions are not counted;
nested classes are counted apart. The count reads the text of the header (it is not a C++ parser):
a declaration split over several lines counts once. --all prints every class. The exit status is
1 when a class has more than LIMIT, so that a class grows past it only by raising the limit here.
"""
import argparse
import pathlib
import re
import sys

HEAD = re.compile(r"^\s*(?:template\s*<[^>]*>\s*)?(class|struct)\s+(?:\[\[\w+\]\]\s*)?(\w+)\b(?:\s+final)?[^;]*$")
ACCESS = re.compile(r"^(public|private|protected)\s*:")
SKIP = ("using ", "friend ", "static_assert", "enum ", "class ", "struct ", "typedef ", "#", "//")


def product_headers(root):
    for path in sorted(root.rglob("*.hpp")):
        if "test_support" in path.parts or path.stem.endswith(("_test", "_fixture")):
            continue
        yield path


def is_function(statement, name):
    before = statement.split("(", 1)[0].strip()
    if "(" not in statement or not before or statement.startswith(SKIP):
        return False
    if "= delete" in statement or "operator=" in statement or before.endswith(("=", ")")):
        return False
    if "=" in before or "{" in before:  # a data member with an initializer
        return False
    word = before.split()[-1].lstrip("*&")
    return word not in (name, "~" + name) and not word.startswith("~")


def classes(path):
    lines = path.read_text(errors="replace").splitlines()
    for index, line in enumerate(lines):
        match = HEAD.match(line)
        if not match or "{" not in "".join(lines[index:index + 3]):
            continue
        kind, name = match.groups()
        access = "private" if kind == "class" else "public"
        depth, count, started, statement = 0, 0, False, ""
        for text in lines[index:]:
            stripped = text.strip()
            if started and depth == 1 and stripped:
                if ACCESS.match(stripped):
                    access = stripped.split(":")[0]
                elif access == "public" and not stripped.startswith("//"):
                    statement = (statement + " " + stripped).strip()
                    if stripped.endswith((";", "{", "}")) or "{" in stripped:
                        if is_function(statement, name):
                            count += 1
                        statement = ""
            for char in text:
                if char == "{":
                    depth, started = depth + 1, True
                elif char == "}":
                    depth -= 1
            if started and depth == 0:
                break
        yield count, name, index + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("src", nargs="?", default=str(pathlib.Path(__file__).resolve().parent.parent / "src"))
    parser.add_argument("--limit", type=int, default=25)
    parser.add_argument("--all", action="store_true")
    arguments = parser.parse_args()
    root = pathlib.Path(arguments.src)
    found = [(count, name, f"{path.relative_to(root)}:{line}")
             for path in product_headers(root) for count, name, line in classes(path)]
    for count, name, where in sorted(found, key=lambda row: (-row[0], row[2])):
        if arguments.all or count > arguments.limit:
            print(count, name, where)
    return 1 if any(count > arguments.limit for count, _, _ in found) else 0


if __name__ == "__main__":
    sys.exit(main())
