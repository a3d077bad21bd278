"""scripts/unity_batches.py on small source trees: two files of a folder share a unity batch only
when neither names, unqualified, what the other declares for itself alone (a function, a
variable, a type, a macro) in a namespace its code sees; and its check names a batch that holds
two such files."""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(os.environ.get("QUORAVIN_SOURCE_DIR",
                                     pathlib.Path(__file__).resolve().parents[2])) / "scripts" / "unity_batches.py"


def source(namespace, body):
    return f"#include <string>\nnamespace {namespace} {{\n{body}\n}}  // namespace {namespace}\n"


# (case, first file, second file, whether they may share a batch)
PAIRS = [
    ("overloads of one private name in one namespace",
     source("q::s3", "namespace {\nint invalid(int code) { return code; }\n}\nint a() { return invalid(1); }"),
     source("q::s3", "namespace {\nint invalid(std::string text) { return 2; }\n}\nint b() { return invalid(\"x\"); }"),
     False),
    ("an attributed private function",
     source("q::ses", "namespace {\n[[noreturn]] void unreadable(int code) { throw code; }\n}"),
     source("q::ses", "namespace {\nvoid unreadable(const char*) {}\n}\nvoid p() { unreadable(\"x\"); }"),
     False),
    ("a private name an inner namespace calls",
     source("q::s3", "namespace {\nint refused(int code) { return code; }\n}"),
     source("q::s3::select", "int c() { return refused(3); }"),
     False),
    ("a private name hidden by the caller's own, nearer one",
     source("q::s3", "namespace {\nint at(int code) { return code; }\n}"),
     source("q::s3::archive", "namespace {\nint at(std::string) { return 1; }\n}\nint d() { return at(\"x\"); }"),
     True),
    ("a private name of an inner namespace the outer one cannot see",
     source("q::s3::select", "namespace {\nint parse(int code) { return code; }\n}"),
     source("q::s3", "int parse(std::string);\nint e() { return parse(\"x\"); }"),
     True),
    ("private names of sibling namespaces",
     source("q::sns", "static int outcome(int code) { return code; }\nint f() { return outcome(1); }"),
     source("q::sqs", "static int outcome(double code) { return 2; }\nint g() { return outcome(1.0); }"),
     True),
    ("a private constant another file names",
     source("q::logs", "const int limit = 3;"),
     source("q::logs", "int h() { return limit + 1; }"),
     False),
    ("a private constant and another file's own local of that name",
     source("q::logs", "constexpr int limit = 3;"),
     source("q::logs", "int i() { int limit = 5; return limit; }"),
     True),
    ("a private function and another file's local built with parentheses",
     source("q::s3", "namespace {\nvoid members(int) {}\n}"),
     source("q::s3", "struct Members { explicit Members(int) {} };\nvoid j() { Members members(3); }"),
     True),
    ("a macro another file uses",
     "#define QUORAVIN_LIMIT 3\n" + source("q::a", "int k() { return QUORAVIN_LIMIT; }"),
     source("q::b", "int QUORAVIN_LIMIT = 4;"),
     False),
    ("a private type another file constructs",
     source("q::iam", "namespace {\nstruct Row { int n; };\n}"),
     source("q::iam", "int l() { return Row(1).n; }"),
     False),
    ("literals with braces and digit separators are not code",
     source("q::ddb", 'namespace {\nint quoted() { return 65\'536; }\n'
            'const char* text = R"({"a": {"b": 1}})";\nconst char* brace = "}";\n}'),
     source("q::ddb", "int m() { return quoted(); }"),
     False),
]


def group(files, limit=16):
    with tempfile.TemporaryDirectory() as root:
        paths = []
        for relative, text in files.items():
            path = pathlib.Path(root, relative)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
            paths.append(str(path))
        listing = pathlib.Path(root, "sources.list")
        listing.write_text("\n".join(paths) + "\n")
        done = subprocess.run([sys.executable, str(SCRIPT), "group", "--limit", str(limit),
                               "--list", str(listing), "--root", root],
                              capture_output=True, text=True, check=True)
        groups = dict(line.split("\t") for line in done.stdout.splitlines())
        return {str(pathlib.Path(path).relative_to(root)): name for path, name in groups.items()}


class UnityBatchesTest(unittest.TestCase):
    def test_files_share_a_batch_only_when_neither_reaches_the_others_own_names(self):
        for case, first, second, together in PAIRS:
            with self.subTest(case):
                groups = group({"src/services/s3/a.cpp": first, "src/services/s3/b.cpp": second})
                self.assertEqual(groups["src/services/s3/a.cpp"] == groups["src/services/s3/b.cpp"], together)

    def test_a_folder_fills_its_own_batches_and_small_ones_join_across_a_layer(self):
        plain = source("q::x", "int n();")
        files = {f"src/services/s3/f{number}.cpp": plain for number in range(10)}
        files.update({"src/services/sns/a.cpp": plain, "src/services/sqs/b.cpp": plain,
                      "src/routes/sqs/c.cpp": plain})
        groups = group(files, limit=8)
        s3 = [groups[f"src/services/s3/f{number}.cpp"] for number in range(10)]
        self.assertEqual(len(set(s3[:8])), 1)
        self.assertEqual(len(set(s3[8:])), 1)
        self.assertNotEqual(s3[0], s3[8])
        # The s3 folder's two left over files are a small batch: they join sns's and sqs's.
        self.assertEqual({s3[8], groups["src/services/sns/a.cpp"], groups["src/services/sqs/b.cpp"]},
                         {s3[8]})
        self.assertNotEqual(groups["src/routes/sqs/c.cpp"], s3[8])

    def test_a_name_of_its_own_clashing_with_a_header_the_other_includes(self):
        header = source("q::sns", "struct Terms { bool publication; };\nconst Terms& terms_of(int);")
        # (what the first file declares for itself, whether it may share a batch with a file
        # that includes the header)
        for own, together in (("namespace {\nusing Terms = int;\n}", False),
                              ("namespace {\nusing Limits = int;\n}", True)):
            with self.subTest(own):
                groups = group({"src/services/sns/terms.hpp": header,
                                "src/services/sns/a.cpp": source("q::sns", own),
                                "src/services/sns/b.cpp": '#include "services/sns/terms.hpp"\n'
                                                          + source("q::sns", "int n() { return 1; }")})
                self.assertEqual(groups["src/services/sns/a.cpp"] == groups["src/services/sns/b.cpp"], together)

    def test_a_file_that_cannot_be_read_compiles_alone(self):
        groups = group({"src/services/s3/a.cpp": source("q::x", "int n();"),
                        "src/services/s3/b.cpp": "namespace q {\nint broken() {\n",
                        "src/services/s3/c.cpp": source("q::x", "int o();")})
        self.assertEqual(len({groups["src/services/s3/a.cpp"], groups["src/services/s3/b.cpp"]}), 2)
        self.assertEqual(groups["src/services/s3/a.cpp"], groups["src/services/s3/c.cpp"])

    def test_the_files_of_a_folder_of_tests_share_batches_of_their_own(self):
        plain = source("q::x", "int n();")
        groups = group({"tests/drivers/a.cpp": plain, "tests/drivers/b.cpp": plain,
                        "tests/toy/c.cpp": plain, "tests/toy/routes/toy/d.cpp": plain,
                        "src/services/s3/e.cpp": plain})
        self.assertEqual(groups["tests/drivers/a.cpp"], groups["tests/drivers/b.cpp"])
        self.assertEqual(groups["tests/toy/c.cpp"], groups["tests/toy/routes/toy/d.cpp"])
        self.assertEqual(len({groups["tests/drivers/a.cpp"], groups["tests/toy/c.cpp"],
                              groups["src/services/s3/e.cpp"]}), 3)

    def test_the_check_names_a_batch_that_holds_two_conflicting_files(self):
        _, first, second, _ = PAIRS[0]
        # Where CMake writes a target's batches: the top folder's targets and a subfolder's, with
        # the build file naming them by their full paths, or no build file at all.
        for folder, named in (("CMakeFiles/core.dir/Unity", False),
                              ("tests/CMakeFiles/drivers.dir/Unity", True)):
            with self.subTest(folder), tempfile.TemporaryDirectory() as root:
                for name, text in (("a.cpp", first), ("b.cpp", second), ("c.cpp", source("q::x", "int n();"))):
                    pathlib.Path(root, name).write_text(text)
                build = pathlib.Path(root, "build")
                unity = build / folder
                unity.mkdir(parents=True)
                batch = unity / "unity_src_s3_0_cxx.cxx"
                if named:
                    (build / "build.ninja").write_text(f"build {batch}.o: CXX_COMPILER {batch}\n")
                batch.write_text(f'#include "{root}/a.cpp"\n\n#include "{root}/c.cpp"\n')
                clean = subprocess.run([sys.executable, str(SCRIPT), "check", str(build)],
                                       capture_output=True, text=True)
                self.assertEqual(clean.returncode, 0, clean.stdout)
                batch.write_text(f'#include "{root}/a.cpp"\n\n#include "{root}/b.cpp"\n')
                faulty = subprocess.run([sys.executable, str(SCRIPT), "check", str(build)],
                                        capture_output=True, text=True)
                self.assertEqual(faulty.returncode, 1)
                self.assertIn("unity_src_s3_0_cxx.cxx", faulty.stdout)
                self.assertIn("a.cpp and", faulty.stdout)


if __name__ == "__main__":
    unittest.main()
