#!/usr/bin/env python3
"""Groups source files into unity batches that cannot change what their code calls.

A unity batch compiles several files as one: what one file declares at namespace scope for itself
alone (in an anonymous namespace, `static`, a `const` variable, a macro, a using-declaration or
-directive) is then seen by the files after it, and so is what the headers it includes declare.
Where two files of a batch know one name, a call in one could reach the other's function without
an error (an overload that takes other arguments, or a name that hides the one it meant). So two
files share a batch only when
- neither names, unqualified and in a namespace that sees it, what the other declares for itself
  (a declaration of its own in a nearer namespace hides it),
- neither declares for itself a name that a header of the other's folder declares in a namespace
  of either's, and
- neither names a variable that a header only the other includes declares (a variable hides a
  function of that name and stops argument-dependent lookup).
Headers of other folders may still add an overload to a call, as they do for any file that
includes them.

    unity_batches.py group --limit N --list FILE   prints "<source>\t<group>" for each source of
                                                    FILE (one path a line)
    unity_batches.py check BUILD_DIR                exits 1 when a batch of the build holds two
                                                    files that may not share one

The files of one folder (src/<layer>/<service>, or a folder of tests/ such as tests/drivers, its
subfolders included), in their order, each join the first batch of their folder that has room and
no file they conflict with; batches of a quarter of the limit or fewer then join one another
across the folders of a layer the same way. A file that cannot be read (an unbalanced brace)
compiles alone. The reading is by tokens, not by a compiler: it errs towards keeping files apart.
"""
import argparse
import dataclasses
import os
import pathlib
import re
import sys

CODE = re.compile(r"(?<!\w)\d(?:[\w.]|'(?=\w))*|"
                  r'R"([^(\s]*)\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|'
                  r'//[^\n]*|/\*(?:.|\n)*?\*/|^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', re.M)
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*)", re.M)
TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|\S")
KEYWORDS = {
    "alignas", "alignof", "auto", "bool", "break", "case", "catch", "char", "class", "const",
    "consteval", "constexpr", "constinit", "continue", "decltype", "default", "delete", "do",
    "double", "else", "enum", "explicit", "extern", "false", "float", "for", "friend", "goto", "if",
    "inline", "int", "long", "mutable", "namespace", "noexcept", "nullptr", "operator", "private",
    "protected", "public", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "struct", "switch", "template", "this", "thread_local", "throw", "true", "try",
    "typedef", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while",
    "final", "override", "concept", "co_await", "co_return", "co_yield", "std",
}

# Using-directives that bring in only literal operators.
LITERALS = {"std::literals", "std::chrono_literals", "std::string_literals", "std::string_view_literals",
            "std::literals::chrono_literals", "std::literals::string_literals",
            "std::literals::string_view_literals"}
# Types whose names do not start with a capital.
LOWER_CASE_TYPES = {"nlohmann::json", "nlohmann::ordered_json"}
# What a header declares that may hide a neighbour's name for a file that does not include it.
HEADER_KINDS = ("name",)
# Batches of at most a quarter of the limit join others of their layer.
SMALL = 4


class Unreadable(Exception):
    pass


@dataclasses.dataclass
class Facts:
    """What one file declares and uses (see `read`); `headers` (the project headers it includes),
    `brought` (what they declare that could hide a name) and `local` (all that the headers of its
    own folder declare) are filled in by `Sources`."""
    own: set
    public: set
    calls: dict
    names: dict
    declared: dict
    variables: set
    includes: list
    headers: frozenset = frozenset()
    brought: dict = dataclasses.field(default_factory=dict)
    local: dict = dataclasses.field(default_factory=dict)


def strip(text):
    """`text` without comments, the preprocessor, and the contents of literals."""
    return CODE.sub(lambda m: '""' if m.group(0)[:1] in "R\"'" else " 0 " if m.group(0)[:1].isdigit() else " ",
                    text)


def without_attributes(statement):
    """`statement` without its attributes ("[[noreturn]]", "[[nodiscard]]")."""
    out, index = [], 0
    while index < len(statement):
        if statement[index:index + 2] == ["[", "["]:
            depth = 0
            while index < len(statement):
                depth += {"[": 1, "]": -1}.get(statement[index], 0)
                index += 1
                if depth == 0:
                    break
            continue
        out.append(statement[index])
        index += 1
    return out


def declared_name(statement):
    """The name a namespace-scope declaration declares, or None (a macro's use, a definition of a
    qualified name, `using namespace`)."""
    tokens = without_attributes(statement)
    # Template heads and their arguments say nothing about the name.
    while tokens[:1] == ["template"]:
        depth, index = 0, 1
        while index < len(tokens):
            depth += {"<": 1, ">": -1}.get(tokens[index], 0)
            index += 1
            if depth == 0:
                break
        tokens = tokens[index:]
    if not tokens:
        return None
    if tokens[0] == "using":
        if len(tokens) > 2 and tokens[1] != "namespace" and tokens[2] == "=":
            return tokens[1]
        return None
    for keyword in ("struct", "class", "union", "enum"):
        if keyword in tokens[:3] and "(" not in tokens[:tokens.index(keyword)]:
            rest = tokens[tokens.index(keyword) + 1:]
            rest = [t for t in rest if t not in ("class", "struct", "final")]
            if rest and re.match(r"[A-Za-z_]", rest[0]) and rest[0] not in KEYWORDS:
                return rest[0]
            return None
    angle = 0
    for index, token in enumerate(tokens):
        if token == "<":
            angle += 1
        elif token == ">":
            angle = max(0, angle - 1)
        if angle:
            continue
        if token in ("(", "=", "{", "[", ";", ":") or index == len(tokens) - 1:
            end = index if token in ("(", "=", "{", "[", ";", ":") else index + 1
            if end == 0:
                return None
            name = tokens[end - 1]
            if end >= 2 and tokens[end - 2] in ("::", "operator", "~"):
                return None
            if end == 1 and token == "(":
                return None  # a macro's use: TEST(...), INSTANTIATE_...(...)
            if not re.match(r"[A-Za-z_]\w*$", name) or name in KEYWORDS:
                return None
            return name
    return None


def is_private(statement, scopes):
    """Whether a namespace-scope declaration names something of its file alone."""
    if any(scopes):
        return True
    head = statement[:4]
    if "static" in head:
        return True
    # A const variable at namespace scope is its file's own too.
    initializer = statement.index("=") if "=" in statement else len(statement)
    return ("const" in head or "constexpr" in head) and "(" not in statement[:initializer]


EXPRESSION_WORDS = {"return", "throw", "co_return", "co_yield", "co_await", "else", "case", "do", "new",
                    "delete", "and", "or", "not", "sizeof", "decltype", "noexcept", "typename"}


def is_name(token):
    return token[:1].isalpha() or token[:1] == "_"


def is_type_end(token):
    """Whether `token` can end the type of a declaration ("std::string name", "auto name")."""
    return token == "auto" or (is_name(token) and token not in EXPRESSION_WORDS
                               and token not in ("const", "constexpr"))


def read(path):
    """(own, calls, names, declared, variables) of one C++ source. `own` holds (namespace, name, kind) of what it
    declares for itself alone: functions and types are "call", variables "name", macros "macro";
    `calls` and `names` map each name it uses without a qualifier (called or named with template
    arguments, or at all) to the namespaces it is used in. A namespace is a tuple of names, its
    anonymous namespaces left out: what one declares, its enclosing namespace sees."""
    raw = path.read_text(errors="replace")
    own = {((), name, "macro") for name in DEFINE.findall(raw)}
    tokens = TOKEN.findall(strip(raw))
    calls, names = {}, {}
    declared = {}      # every name it declares at namespace scope: the namespaces it does so in
    public = set()     # (namespace, name, kind) of what it declares for its includers too
    scopes = []        # one per enclosing namespace: its name, None when anonymous
    statement = []     # the tokens of the namespace-scope declaration being read
    parens = 0
    body = 0           # depth inside a function, class or initializer body
    ends = False       # whether the body being skipped ends its declaration

    def where():
        return tuple(name for name in scopes if name is not None)

    def declare(statement):
        if statement[:2] == ["using", "namespace"]:
            target = "".join(statement[2:])
            if target not in LITERALS:
                own.add((where(), target, "directive"))
            return
        if statement[:1] == ["using"] and "=" not in statement and len(statement) > 1:
            # "using a::b;" brings a name into the namespace for every file after it.
            own.add((where(), "".join(statement[1:]), "using"))
            return
        name = declared_name(statement) if statement else None
        if not name:
            return
        declared.setdefault(name, set()).add(where())
        opening = statement.index("(") if "(" in statement else len(statement)
        if statement[0] == "using" or any(
                keyword in statement[:opening] for keyword in ("struct", "class", "union", "enum")):
            kind = "type"
        elif "=" in statement[:opening] or "(" not in statement:
            kind = "name"
        else:
            kind = "call"
        if is_private(statement, [name is None for name in scopes]):
            own.add((where(), name, kind))
        else:
            public.add((where(), name, kind))

    # Variables the file declares itself ("Type name =", "auto name{", and inside a body also
    # "Type name(...)"): where it names them, it names its own, which hide anything of that name
    # a neighbour declares. At namespace scope "Type name(" declares a function.
    variables = set()
    for index, token in enumerate(tokens):
        if is_name(token) and token not in KEYWORDS and (
                index == 0 or tokens[index - 1] not in ("::", ".", "->")):
            following = tokens[index + 1] if index + 1 < len(tokens) else ""
            declaring = index > 0 and is_type_end(tokens[index - 1])
            names.setdefault(token, set()).add(where())
            if following in ("(", "<") and not declaring:
                calls.setdefault(token, set()).add(where())
            if declaring and (following in ("=", "{", ";", ":") or (following == "(" and body)):
                variables.add(token)
        if body:
            if token == "{":
                body += 1
            elif token == "}":
                body -= 1
                if body == 0 and ends:
                    statement = []
            continue
        if token in ("(", "["):
            parens += 1
        elif token in (")", "]"):
            parens -= 1
        if parens or token not in ("{", "}", ";"):
            statement.append(token)
            continue
        if token == ";":
            declare(statement)
            statement = []
        elif token == "}":
            if not scopes:
                raise Unreadable(path)
            scopes.pop()
            statement = []
        else:
            head = statement[1:] if statement[:1] == ["inline"] else statement
            if head[:1] == ["namespace"]:
                scopes.extend([name for name in head[1:] if name != "::"] or [None])
                # "namespace a::b {" closes with one brace: keep one entry for it.
                if len(head) > 2:
                    joined = [name for name in head[1:] if name != "::"]
                    del scopes[-len(joined):]
                    scopes.append("::".join(joined))
                statement = []
                continue
            if head[:1] == ["extern"] and len(head) == 2:
                scopes.append("")
                statement = []
                continue
            declare(statement)
            # A function's body ends its declaration; a class body or an initializer does not.
            opening = statement.index("(") if "(" in statement else None
            ends = opening is not None and "=" not in statement[:opening] and not any(
                keyword in statement[:3] for keyword in ("struct", "class", "union", "enum"))
            if not ends:
                statement.append("{...}")
            body = 1
    if scopes or body or parens:
        raise Unreadable(path)
    variables -= {name for _, name, kind in own if kind == "call"} | set(declared)
    includes = [match.group(1) for match in INCLUDE.finditer(raw)]
    return Facts(own, public, calls, names, declared, variables, includes)


def parts(namespace):
    return tuple(part for name in namespace for part in name.split("::") if part)


def within(inner, outer):
    """Whether code in namespace `inner` sees what namespace `outer` declares."""
    inner, outer = parts(inner), parts(outer)
    return inner[:len(outer)] == outer


def hidden(place, name, depth, facts):
    """Whether a declaration of `facts`' own file, nearer to `place` than `depth`, hides `name`."""
    return any(within(place, nearer) and len(parts(nearer)) > depth for nearer in facts.declared.get(name, ()))


def sees(facts, namespace, name, kind):
    """Whether a use of `facts`' file could be `name` of `kind`, declared in `namespace` by
    another file of its batch."""
    # Where the file declares a variable of that name, only its calls may be the other's.
    used = facts.calls if kind == "call" or name in facts.variables else facts.names
    depth = len(parts(namespace))
    return any(within(place, namespace) and not hidden(place, name, depth, facts)
               for place in used.get(name, ()))


def reaches(first, second):
    """Whether what `first` declares for itself, or brings in with a header `second` does not
    include, could be what `second` uses."""
    for namespace, name, kind in first.own:
        if kind == "macro":
            if name in second.names:
                return True
        elif kind == "directive":
            # What the directive brings in, every later file of that namespace sees.
            if (namespace, name, kind) not in second.own and any(
                    within(place, namespace) for places in second.names.values() for place in places):
                return True
        elif kind == "using":
            # A type brought in ("using models::Error;") can only make a use ambiguous, which the
            # compiler refuses; a function can add an overload to a call.
            short = name.rsplit("::", 1)[-1]
            if short[:1].isupper() or name in LOWER_CASE_TYPES or any(
                    (other, kind) == (name, "using") for _, other, kind in second.own):
                continue
            if any(within(place, namespace) for place in second.calls.get(short, ())):
                return True
        elif sees(second, namespace, name, kind):
            return True
    # What one file declares for itself clashes with a header of the other's folder that
    # declares the name in a namespace of either's.
    for namespace, name, kind in first.own:
        for declared, header in second.local.get(name, ()):
            if header not in first.headers and (within(declared, namespace) or within(namespace, declared)):
                return True
    # A header one file includes declares its names for the other too.
    for name in second.names.keys() & first.brought.keys():
        for namespace, kind, header in first.brought[name]:
            if header not in second.headers and sees(second, namespace, name, kind):
                return True
    return False


def conflicts(first, second):
    return reaches(first, second) or reaches(second, first)


class Sources:
    """The facts of the sources under `root` and of the project headers they include, each file
    read once."""

    def __init__(self, root):
        self.root = root
        self.read = {}
        self.closures = {}
        self.headers = {}
        self.exports = {}

    def facts(self, path):
        path = os.path.normpath(path)
        if path not in self.read:
            try:
                self.read[path] = read(pathlib.Path(path))
            except (Unreadable, OSError, UnicodeError):
                self.read[path] = None
        return self.read[path]

    def header(self, including, name):
        key = (os.path.dirname(including), name)
        if key not in self.headers:
            self.headers[key] = None
            for base in (key[0], os.path.join(self.root, "src"), str(self.root)):
                candidate = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(candidate):
                    self.headers[key] = candidate
                    break
        return self.headers[key]

    def closure(self, path):
        """The project headers `path` includes, directly or through others."""
        if path in self.closures:
            return self.closures[path]
        self.closures[path] = frozenset()    # an include cycle ends here
        found = set()
        facts = self.facts(path)
        for name in facts.includes if facts else ():
            header = self.header(path, name)
            if header is not None and header not in found:
                found.add(header)
                found |= self.closure(header)
        self.closures[path] = frozenset(found)
        return self.closures[path]

    def folder(self, path):
        relative = os.path.relpath(path, self.root)
        return folder_key(relative)

    def exported(self, header):
        """(name, namespace, kind) of what `header` declares that could hide a neighbour's name."""
        if header not in self.exports:
            declared = self.facts(header)
            self.exports[header] = [(name, namespace, kind)
                                    for namespace, name, kind in (declared.own | declared.public)
                                    if kind in HEADER_KINDS] if declared else []
        return self.exports[header]

    def source(self, path):
        """The facts of source `path` with what its headers bring in, or None if it cannot be read."""
        path = os.path.normpath(path)
        facts = self.facts(path)
        if facts is None:
            return None
        if not facts.headers:
            facts.headers = self.closure(path)
            folder = self.folder(path)
            for header in facts.headers:
                for name, namespace, kind in self.exported(header):
                    facts.brought.setdefault(name, []).append((namespace, kind, header))
                if self.folder(header) == folder:
                    declared = self.facts(header)
                    for namespace, name, _ in (declared.own | declared.public) if declared else ():
                        facts.local.setdefault(name, []).append((namespace, header))
        return facts


def folder_key(relative):
    parts = pathlib.PurePosixPath(relative).parent.parts
    return "_".join(parts[:3] if parts[:1] == ("src",) else parts[:2])


def group(paths, limit, root):
    """{path: group name}. The files of a folder, in their order, each join the first batch of
    their folder that has room and no file they conflict with; then batches of a few files join
    one another across the folders of a layer (src/services/, src/routes/ ...) the same way."""
    sources = Sources(root)
    batches = {}        # folder key: [[(path, facts)], ...]; facts None for a file alone
    for path in paths:
        resolved = pathlib.Path(path).resolve()
        facts = None
        if resolved.is_relative_to(root):
            key = re.sub(r"\W", "_", folder_key(str(resolved.relative_to(root))))
            facts = sources.source(resolved)
        else:
            key = "generated"   # written by the build, not there yet to be read
        join(batches.setdefault(key, []), [(path, facts)], limit)
    groups = {}
    layers = {}
    for key, folder in batches.items():
        for number, members in enumerate(folder):
            if len(members) > limit // SMALL or members[0][1] is None:
                groups.update((path, f"{key}_{number}") for path, _ in members)
            else:
                layer = key.split("_")[1] if key.startswith("src_") else key
                join(layers.setdefault(layer, []), members, limit)
    for layer, mixed in layers.items():
        for number, members in enumerate(mixed):
            groups.update((path, f"{layer}_small_{number}") for path, _ in members)
    return {path: groups[path] for path in paths}


def join(batches, members, limit):
    """Adds `members` to the first of `batches` that has room and holds no file that conflicts
    with one of them, or as a batch of their own."""
    if all(facts is not None for _, facts in members):
        for batch in batches:
            if len(batch) + len(members) <= limit and all(facts is not None for _, facts in batch) and not any(
                    conflicts(new, old) for _, new in members for _, old in batch):
                batch.extend(members)
                return
    batches.append(list(members))


def check(build, root):
    """(batch, first, second) of every pair of files of one batch CMake wrote that conflict."""
    sources = Sources(root)
    found = []
    # A batch of an earlier configuration stays on disk; the build file names the current ones.
    ninja = pathlib.Path(build, "build.ninja")
    current = {os.path.abspath(os.path.join(build, named)) for named in re.findall(
        r"(\S*CMakeFiles/[^/\s]+/Unity/[^/\s]+\.cxx)(?!\.o)", ninja.read_text())} \
        if ninja.is_file() else None
    for batch in sorted(pathlib.Path(build).glob("**/CMakeFiles/*/Unity/*.cxx")):
        if current is not None and os.path.abspath(batch) not in current:
            continue
        members = re.findall(r'^#include "([^"]+)"', batch.read_text(), re.M)
        facts = []
        for member in members:
            known = sources.source(member)
            if known is None and len(members) > 1:
                found.append((batch.name, member, "(unreadable)"))
            elif known is not None:
                facts.append((member, known))
        for index, (first, known) in enumerate(facts):
            for second, other in facts[index + 1:]:
                if conflicts(known, other):
                    found.append((batch.name, first, second))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("group")
    make.add_argument("--limit", type=int, required=True)
    make.add_argument("--list", required=True)
    make.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent))
    verify = commands.add_parser("check")
    verify.add_argument("build")
    verify.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent))
    arguments = parser.parse_args()
    if arguments.command == "check":
        found = check(arguments.build, pathlib.Path(arguments.root).resolve())
        for batch, first, second in found:
            print(f"{batch}: {first} and {second} know one another's own names; configure the "
                  "build again (cmake -B <build>) to regroup them")
        return 1 if found else 0
    root = pathlib.Path(arguments.root).resolve()
    paths = [line.strip() for line in open(arguments.list) if line.strip()]
    for path, name in group(paths, arguments.limit, root).items():
        print(f"{path}\t{name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
