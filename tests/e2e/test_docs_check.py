"""scripts/docs_check.py on a tiny tree: a clean one passes, and each way of falling behind the
code (a registered service without a row or a page, a setting without a row, a flag of the
executable named nowhere or a flag on a command line it does not accept) fails naming it."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("QUORAVIN_SOURCE_DIR", "../..")
SCRIPT = os.path.join(SOURCE, "scripts", "docs_check.py")

SERVICES = """constexpr Registration registrations[] = {
    {routes::queue::name, routes::queue::descriptor, queue},
    {"s3-like", routes::store::like_descriptor, like},
    {"delivery", nullptr, delivery},
};
"""
DESCRIPTOR = """namespace quoravin::routes::queue {
constexpr std::string_view name = "queues";
}
"""
INVOCATION = """constexpr std::array<Flag, 2> flags{{
    {"--stop", "", Mode::Stop, "stop the server"},
    {"--help", "-h", Mode::Help, "print this text"},
}};
"""
README = """# tiny

`build/server/quoravin --help` (or `-h`) prints the modes, `quoravin --stop` stops;
`aws --endpoint-url URL s3 ls` lists.

| service | page |
|---|---|
| `queues` | [page](docs/services/queues.md) |
| `s3-like` | [page](docs/services/like.md#top) |

| setting | default |
|---|---|
| `QUORAVIN_LIMIT` | 1 |
"""


class DocsCheckTest(unittest.TestCase):
    def tree(self, readme=README, pages=("queues", "like"), code='getenv("QUORAVIN_LIMIT")',
             invocation=INVOCATION, like="# page\n"):
        root = pathlib.Path(tempfile.mkdtemp(prefix="docs-check-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(root)])
        files = {"src/main/services.cpp": SERVICES, "src/routes/queue/descriptor.hpp": DESCRIPTOR,
                 "src/services/queue/limit.cpp": code,
                 "src/services/queue/limit_test.cpp": 'getenv("QUORAVIN_ONLY_IN_TESTS")',
                 "src/main/invocation.cpp": invocation, "README.md": readme}
        files.update({f"docs/services/{name}.md": like if name == "like" else "# page\n"
                      for name in pages})
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        return root

    def check(self, root):
        done = subprocess.run([sys.executable, SCRIPT, "--root", str(root)],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout.splitlines()

    def test_a_tree_in_step_passes(self):
        self.assertEqual(self.check(self.tree()), (0, []))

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
                self.assertEqual(self.check(self.tree(**tree)), (1, [fault]))


if __name__ == "__main__":
    unittest.main()
