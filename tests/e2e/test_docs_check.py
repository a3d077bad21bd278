"""scripts/docs_check.py on a tiny tree: a clean one passes, and each way of falling behind the
code (a registered service without a row or a page, a setting without a row, a flag of the
executable named nowhere or a flag on a command line it does not accept) or of letting the
documents go unreadable (a row that does not say what a restart keeps, a paragraph too long to
read) fails naming it; so does an architecture page whose generated block no longer says what the
code does."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("QUORAVIN_SOURCE_DIR", "../..")
SCRIPT = os.path.join(SOURCE, "scripts", "docs_check.py")
FACTS = os.path.join(SOURCE, "scripts", "architecture_facts.py")

SERVICES = """constexpr Registration registrations[] = {
    {routes::queue::name, routes::queue::descriptor, queue},
    {"s3-like", routes::store::like_descriptor, like},
    {"delivery", nullptr, delivery},
};
"""
DESCRIPTOR = """namespace quoravin::routes::queue {
constexpr std::string_view name = "queues";
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);
}
"""
OPERATIONS = """inline constexpr std::string_view service = "queues";
inline constexpr std::array names{std::string_view("Send"), std::string_view("Receive")};
"""
INVOCATION = """constexpr std::array<Flag, 2> flags{{
    {"--stop", "", Mode::Stop, "stop the server"},
    {"--help", "-h", Mode::Help, "print this text"},
}};
"""
README = """# tiny

`build/server/quoravin --help` (or `-h`) prints the modes, `quoravin --stop` stops;
`aws --endpoint-url URL s3 ls` lists.

| service | after a restart | page |
|---|---|---|
| `queues` | kept | [page](docs/services/queues.md) |
| `s3-like` | empty (its data stays) | [page](docs/services/like.md#top) |

| setting | default |
|---|---|
| `QUORAVIN_LIMIT` | 1 |
"""


# 40 lines of prose, the longest paragraph allowed; code, list items and headings end one, and a
# heading holds at most 60 lines of prose (code and tables aside).
PROSE = "".join(f"Line {n} of a paragraph.\n" for n in range(40))
HALF = PROSE[:PROSE.index("Line 19 ")]
PAGE = ("# page\n\n" + PROSE + "```sh\n" + PROSE + "```\n" + HALF + "## more\n\n" + HALF +
        "- an item\n\n" + PROSE + "### the last\n" + PROSE)


def unsaid(service):
    return [f"restart: the row of `{service}` does not say whether it is kept or starts empty "
            "after a restart (its \"after a restart\" cell)"]


class DocsCheckTest(unittest.TestCase):
    def tree(self, readme=README, pages=("queues", "like"), code='getenv("QUORAVIN_LIMIT")',
             invocation=INVOCATION, like=PAGE):
        root = pathlib.Path(tempfile.mkdtemp(prefix="docs-check-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(root)])
        files = {"src/main/services.cpp": SERVICES, "src/routes/queue/descriptor.hpp": DESCRIPTOR,
                 "src/services/queue/limit.cpp": code,
                 "src/services/queue/limit_test.cpp": 'getenv("QUORAVIN_ONLY_IN_TESTS")',
                 "src/services/queue/store/keep.cpp": '#include "services/clock/clock.hpp"',
                 "src/routes/queue/operations.hpp": OPERATIONS,
                 "src/services/queue/operation_table.hpp": '#include "models/operation_table.hpp"',
                 "src/main/invocation.cpp": invocation, "README.md": readme,
                 "docs/console.md": "# Console\n\nProse.\n"}
        files.update({f"docs/services/{name}.md": like if name == "like" else PAGE for name in pages})
        self.write(root, files)
        block = subprocess.run([sys.executable, FACTS, "--root", str(root)], capture_output=True,
                               text=True, timeout=60, check=True).stdout
        self.write(root, {"docs/architecture.md": "# Architecture\n\nProse, and [the console](console.md).\n\n" +
                          block + "\nMore prose.\n"})
        return root

    def write(self, root, files):
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)

    def check(self, root):
        done = subprocess.run([sys.executable, SCRIPT, "--root", str(root)],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout.splitlines()

    def test_a_tree_in_step_passes(self):
        self.assertEqual(self.check(self.tree()), (0, []))
        # A pipe written "\\|" stays inside its cell, as Markdown tables read it.
        escaped = README.replace("| `queues` | kept |", "| `queues` (`a \\|\\| b`) | kept |")
        self.assertEqual(self.check(self.tree(readme=escaped)), (0, []))

    def test_each_fault_is_named(self):
        cases = [
            ("a service loses its row", dict(readme=README.replace("| `queues` |", "| queues |")),
             "service: `queues` has no row in README.md's table of services"),
            ("a page is missing", dict(pages=("queues",)),
             "service: the page docs/services/like.md of `s3-like` does not exist"),
            ("a row links no page", dict(readme=README.replace("[page](docs/services/queues.md)", "-")),
             "service: the row of `queues` links to no page under docs/services/"),
            ("a setting has no row", dict(code='getenv("QUORAVIN_LIMIT"); getenv("QUORAVIN_NEW")'),
             "setting: QUORAVIN_NEW has no row in README.md's settings table"),
            ("a row says nothing of a restart", dict(readme=README.replace("| kept |", "|  |")),
             unsaid("queues")),
            ("a row says something else", dict(readme=README.replace("| kept |", "| yes |")),
             unsaid("queues")),
            ("the table has no such column", dict(readme=README.replace(
                "| after a restart |", "| restarts |")), unsaid("queues") + unsaid("s3-like")),
            ("a page's paragraph runs too long", dict(like=PAGE.replace("- an item\n\n", "")),
             "paragraph: docs/services/like.md:106 runs 59 lines (at most 40): split it under "
             "headings by topic"),
            ("a heading holds too much", dict(like=PAGE.replace("### the last\n", "\n")),
             "section: docs/services/like.md:104 \"more\" holds 100 lines of prose (at most 60): "
             "give it headings by topic"),
            ("the README's paragraph runs too long", dict(readme=README + "\n" + PROSE + "One more.\n"),
             "paragraph: README.md:15 runs 41 lines (at most 40): split it under headings by topic"),
            ("a flag is named nowhere",
             dict(invocation=INVOCATION.replace('"--stop", ""', '"--stop", "-s"')),
             "flag: -s, which quoravin accepts, is named on neither README.md nor a page"),
            ("the README names a flag quoravin lacks",
             dict(readme=README + "\n    QUORAVIN_CONFIG=my.json scripts/run --web\n"),
             "flag: README.md names --web on a quoravin command line; quoravin accepts only "
             "--stop, --help, -h"),
            ("a page names a flag quoravin lacks", dict(like="Run `quoravin --stop --now`.\n"),
             "flag: docs/services/like.md names --now on a quoravin command line; quoravin "
             "accepts only --stop, --help, -h"),
        ]
        for name, tree, fault in cases:
            with self.subTest(name):
                expected = fault if isinstance(fault, list) else [fault]
                self.assertEqual(self.check(self.tree(**tree)), (1, expected))

    def test_the_architecture_block_says_what_the_code_does(self):
        root = self.tree()
        page = (root / "docs/architecture.md").read_text()
        for line in ["queue -> clock", "| `routes/queue/` | queues | 2 | "
                     "`services/queue/operation_table.hpp` |",
                     "| `queues` | `routes::queue::descriptor` (src/routes/queue/descriptor.hpp) "
                     "| `queue` |",
                     "| `s3-like` | `routes::store::like_descriptor` | `like` |",
                     "| `delivery` | none (built, not served) | `delivery` |"]:
            with self.subTest(line):
                self.assertIn(line + "\n", page)

    def test_a_linked_page_exists_and_is_linked(self):
        root = self.tree()
        page = root / "docs/architecture.md"
        page.write_text(page.read_text().replace(", and [the console](console.md)", ""))
        self.assertEqual(self.check(root), (1, [
            "page: docs/architecture.md does not link docs/console.md (a Markdown link to "
            "console.md)"]))
        (root / "docs/console.md").unlink()
        self.assertEqual(self.check(root), (1, ["page: docs/console.md does not exist"]))

    def test_a_stale_architecture_block_fails(self):
        stale = ("architecture: the generated block of docs/architecture.md differs from what the "
                 "code says now: regenerate it with "
                 "`python3 scripts/architecture_facts.py --write`")
        missing = ("architecture: docs/architecture.md holds no generated block (a line "
                   "\"<!-- generated: scripts/architecture_facts.py -->\" followed by a line "
                   "\"<!-- end generated -->\")")
        cases = [
            ("a folder includes another", {"src/services/queue/store/more.cpp":
                                           '#include "services/ids/ids.hpp"'}, stale),
            ("an operation is listed", {"src/routes/queue/operations.hpp": OPERATIONS.replace(
                '("Send")', '("Send"), std::string_view("Purge")')}, stale),
            ("a service is registered", {"src/main/services.cpp": SERVICES.replace(
                "};", '    {"more", nullptr, more},\n};')}, stale),
            ("the block is edited by hand", lambda page: page.replace("`delivery`", "`deliveries`"),
             stale),
            ("the block loses its end", lambda page: page.replace("<!-- end generated -->", ""),
             missing),
        ]
        for name, change, fault in cases:
            with self.subTest(name):
                root = self.tree()
                if callable(change):
                    page = root / "docs/architecture.md"
                    page.write_text(change(page.read_text()))
                else:
                    self.write(root, change)
                self.assertEqual(self.check(root), (1, [fault]))


if __name__ == "__main__":
    unittest.main()
