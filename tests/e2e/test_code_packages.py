"""Code packages made by Python's zipfile unpack (or fail) as Lambda code directories."""
import os
import stat
import subprocess
import tempfile
import unittest
import warnings
import zipfile


DRIVER = os.path.join(os.environ.get("QUORAVIN_BUILD_DIR", "../../build"), "drivers", "code_unpack")


def info(name, mode=None, method=zipfile.ZIP_STORED):
    entry = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
    # Unix entries carry their mode; zipfile gives every Unix entry one, so "no mode" is MS-DOS.
    entry.create_system = 3 if mode is not None else 0
    entry.external_attr = (mode << 16) if mode is not None else 0
    entry.compress_type = method
    return entry


def link(name, target):
    return info(name, stat.S_IFLNK | 0o777), target


def regular(name, content, mode=None, method=zipfile.ZIP_STORED):
    return info(name, None if mode is None else stat.S_IFREG | mode, method), content


class CodePackages(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dest = os.path.join(self.tmp.name, "code")

    def archive(self, entries):
        path = os.path.join(self.tmp.name, "package.zip")
        with zipfile.ZipFile(path, "w") as archive, warnings.catch_warnings():
            warnings.simplefilter("ignore")  # duplicate names are deliberate in some fixtures
            for entry, content in entries:
                archive.writestr(entry, content)
        return path

    def run_driver(self, *args):
        result = subprocess.run([DRIVER, *args], capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout

    def unpack(self, entries):
        return self.run_driver("unpack", self.archive(entries), self.dest)

    def tree(self):
        found = {}
        for top, dirs, files in os.walk(self.dest):
            for name in dirs + files:
                path = os.path.join(top, name)
                rel = os.path.relpath(path, self.dest)
                if os.path.islink(path):
                    found[rel] = "-> " + os.readlink(path)
                elif os.path.isdir(path):
                    found[rel] = "dir"
                else:
                    with open(path, "rb") as handle:
                        found[rel] = handle.read()
        return found

    def test_stored_and_deflated_entries_replace_what_the_directory_held(self):
        os.makedirs(os.path.join(self.dest, "old"))
        with open(os.path.join(self.dest, "old", "file"), "w") as handle:
            handle.write("stale")
        code, out = self.unpack([
            regular("handler.py", b"def handler(e, c):\n    return 1\n"),
            regular("lib/deep/data.bin", bytes(range(256)) * 300, method=zipfile.ZIP_DEFLATED),
            (info("empty/"), b""),
            regular("./lib/../top.txt", b"top"),
        ])
        self.assertEqual((code, out), (0, ""))
        self.assertEqual(self.tree(), {
            "handler.py": b"def handler(e, c):\n    return 1\n",
            "lib": "dir", "lib/deep": "dir",
            "lib/deep/data.bin": bytes(range(256)) * 300,
            "empty": "dir",
            "top.txt": b"top",
        })

    def test_recorded_modes_are_applied_and_unrecorded_ones_keep_the_default(self):
        umask = os.umask(0o022)
        try:
            code, _ = self.unpack([
                regular("bootstrap", b"#!/bin/sh\n", mode=0o755),
                regular("plain", b"x"),
                regular("setuid", b"x", mode=0o4755),
                (info("locked/", stat.S_IFDIR | 0o500), b""),
                regular("locked/inner", b"y", mode=0o400),
            ])
        finally:
            os.umask(umask)
        self.assertEqual(code, 0)

        def mode(name):
            return stat.S_IMODE(os.lstat(os.path.join(self.dest, name)).st_mode)

        self.assertEqual(mode("bootstrap"), 0o755)
        self.assertEqual(mode("plain"), 0o644)
        self.assertEqual(mode("setuid"), 0o755)  # set-id bits are never taken from a package
        self.assertEqual(mode("locked"), 0o700)
        self.assertEqual(mode("locked/inner"), 0o400)

    def test_links_inside_the_package_stay(self):
        code, out = self.unpack([
            regular("lib/real.so", b"elf"),
            link("lib/alias.so", "real.so"),
            link("current", "lib"),
            regular("current/through.txt", b"via link"),
        ])
        self.assertEqual((code, out), (0, ""))
        self.assertEqual(self.tree()["lib/alias.so"], "-> real.so")
        self.assertEqual(self.tree()["current"], "-> lib")
        with open(os.path.join(self.dest, "lib", "through.txt"), "rb") as handle:
            self.assertEqual(handle.read(), b"via link")

    def test_a_file_after_a_link_of_the_same_name_replaces_the_link(self):
        outside = os.path.join(self.tmp.name, "outside.txt")
        with open(outside, "w") as handle:
            handle.write("untouched")
        code, _ = self.unpack([
            link("config", "lib/none"),
            regular("config", b"replaced", mode=0o644),
        ])
        self.assertEqual(code, 0)
        self.assertEqual(self.tree(), {"config": b"replaced"})
        with open(outside) as handle:
            self.assertEqual(handle.read(), "untouched")

    def test_escaping_entries_fail_and_write_nothing_outside(self):
        cases = {
            "dot-dot name": [regular("../x", b"escaped")],
            "absolute name": [regular("/abs", b"escaped")],
            "deep dot-dot": [regular("a/../../x", b"escaped")],
            "link climbing out": [link("up", "../"), regular("up/x", b"escaped")],
            "absolute link": [link("etc", "/etc")],
            "link through a link": [link("here", "."), link("out", "here/../x")],
            "link redirected later": [link("a", "x/../y"), link("x", ".")],
        }
        for label, entries in cases.items():
            with self.subTest(label):
                code, out = self.unpack(entries)
                self.assertEqual(code, 1)
                self.assertTrue(out.startswith(f"cannot unzip into {self.dest}: "), out)
                self.assertLessEqual(set(os.listdir(self.tmp.name)), {"code", "package.zip"})
                self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "x")))

    def test_unsupported_or_broken_entries_fail(self):
        cases = {
            "bzip2": [regular("a.txt", b"data" * 100, method=zipfile.ZIP_BZIP2)],
            "link target not UTF-8": [link("bad", b"\xff\xfe")],
        }
        for label, entries in cases.items():
            with self.subTest(label):
                code, out = self.unpack(entries)
                self.assertEqual(code, 1)
                self.assertTrue(out.startswith(f"cannot unzip into {self.dest}: "), out)
        self.assertTrue(out.endswith(": Invalid UTF-8 as symlink target"), out)

    def test_a_corrupted_entry_fails_its_checksum(self):
        path = self.archive([regular("a.txt", b"A" * 64)])
        with open(path, "rb") as handle:
            data = bytearray(handle.read())
        where = data.index(b"A" * 64)
        data[where] = ord("B")
        with open(path, "wb") as handle:
            handle.write(data)
        code, out = self.run_driver("unpack", path, self.dest)
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith(f"cannot unzip into {self.dest}: "), out)

    def test_bytes_that_are_no_archive_fail(self):
        path = os.path.join(self.tmp.name, "not.zip")
        with open(path, "wb") as handle:
            handle.write(b"this is not a zip archive at all")
        code, out = self.run_driver("unpack", path, self.dest)
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith("cannot read zip archive: "), out)

    def test_discard_removes_a_tree_and_accepts_a_missing_one(self):
        self.assertEqual(self.unpack([regular("a/b/c", b"x")])[0], 0)
        self.assertEqual(self.run_driver("discard", self.dest), (0, ""))
        self.assertFalse(os.path.exists(self.dest))
        self.assertEqual(self.run_driver("discard", self.dest), (0, ""))


if __name__ == "__main__":
    unittest.main()
