"""The self-updater (`--update`) against a loopback download site serving an archive and its
".sha256" digest document, run on a copy of the built executable."""

import fcntl
import hashlib
import http.server
import io
import os
import shutil
import stat
import subprocess
import tarfile
import tempfile
import threading
import unittest

from harness import EXECUTABLE

ARCHIVE = "quoravin-linux-x86_64.tar.gz"
CHECKING = "Checking the latest published quoravin build\u2026\n"
HTTPS_ONLY = "QUORAVIN_DOWNLOAD_BASE_URL must use HTTPS (HTTP is allowed only for loopback hosts)"


def elf_header(cls=2, data=1, machine=62):
    """The start of an ELF file: class, byte order and machine as given, padded out."""
    header = bytearray(b"\x7fELF" + bytes([cls, data]) + bytes(12) + machine.to_bytes(2, "little"))
    return bytes(header) + bytes(64)


class Site(http.server.ThreadingHTTPServer):
    """Serves `root`; a path under "/hop/N/" answers with a redirect to "/hop/N-1/", and
    "/hop/0/" serves the rest of the path. `redirect_to` sends every request elsewhere."""

    def __init__(self, root):
        self.root = root
        self.redirect_to = None
        self.requests = []
        super().__init__(("127.0.0.1", 0), Handler)


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=args[2].root, **kwargs)

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.requests.append(self.path)
        if self.server.redirect_to:
            return self.redirect(self.server.redirect_to + self.path)
        parts = self.path.split("/", 3)
        if len(parts) == 4 and parts[1] == "hop":
            hops = int(parts[2])
            if hops > 0:
                return self.redirect(f"/hop/{hops - 1}/{parts[3]}")
            self.path = "/" + parts[3]
        return super().do_GET()

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quoravin-update-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.install = os.path.join(self.root, "bin")
        os.makedirs(os.path.join(self.root, "site", "downloads"))
        os.makedirs(self.install)
        self.executable = os.path.join(self.install, "quoravin")
        shutil.copyfile(EXECUTABLE, self.executable)
        os.chmod(self.executable, 0o750)
        with open(self.executable, "rb") as built:
            self.original = built.read()
        self.site = Site(os.path.join(self.root, "site"))
        threading.Thread(target=self.site.serve_forever, daemon=True).start()
        self.addCleanup(self.site.server_close)
        self.addCleanup(self.site.shutdown)
        self.base_url = f"http://127.0.0.1:{self.site.server_address[1]}"

    def publish(self, member, name="quoravin/quoravin", document=None):
        """Puts an archive holding `member` under `name` and its digest document on the site."""
        packed = io.BytesIO()
        with tarfile.open(fileobj=packed, mode="w:gz", compresslevel=1) as archive:
            info = tarfile.TarInfo(name)
            info.size = len(member)
            info.mode = 0o755
            archive.addfile(info, io.BytesIO(member))
        downloads = os.path.join(self.root, "site", "downloads")
        with open(os.path.join(downloads, ARCHIVE), "wb") as out:
            out.write(packed.getvalue())
        if document is None:
            document = hashlib.sha256(packed.getvalue()).hexdigest() + "  *" + ARCHIVE + "\n"
        with open(os.path.join(downloads, ARCHIVE + ".sha256"), "w") as out:
            out.write(document)

    def update(self, base_url=None, **env):
        # The download site is on loopback: no proxy stands between.
        environment = {k: v for k, v in os.environ.items()
                       if k != "QUORAVIN_CONFIG" and not k.lower().endswith("_proxy")}
        environment.update(NO_COLOR="1", QUORAVIN_DOWNLOAD_BASE_URL=base_url or self.base_url)
        environment.update(env)
        done = subprocess.run([self.executable, "--update"], env=environment, cwd=self.root,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=120)
        return done.returncode, done.stdout, done.stderr

    def assert_unchanged(self):
        with open(self.executable, "rb") as installed:
            self.assertEqual(installed.read(), self.original)
        self.assertEqual(stat.S_IMODE(os.stat(self.executable).st_mode), 0o750)
        self.assert_no_staging()

    def assert_no_staging(self):
        left = [name for name in os.listdir(self.install) if name.startswith(".quoravin-update.")
                and name != ".quoravin-update.lock"]
        self.assertEqual(left, [])

    def test_same_build_is_already_up_to_date(self):
        self.publish(self.original)
        before = os.stat(self.executable)
        self.assertEqual(self.update(), (0, CHECKING + "quoravin is already up to date.\n", ""))
        after = os.stat(self.executable)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        self.assert_unchanged()
        self.assertTrue(os.path.exists(os.path.join(self.install, ".quoravin-update.lock")))

    def test_different_build_replaces_the_executable_keeping_its_permissions(self):
        with open("/bin/true", "rb") as other:
            replacement = other.read()
        self.publish(replacement)
        # Nine redirects on each request are followed; the base URL ends in slashes.
        status, out, err = self.update(self.base_url + "/hop/9//")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, CHECKING + "quoravin updated. Restart any running quoravin server "
                              "to use the new binary.\n")
        with open(self.executable, "rb") as installed:
            self.assertEqual(installed.read(), replacement)
        self.assertEqual(stat.S_IMODE(os.stat(self.executable).st_mode), 0o750)
        self.assert_no_staging()
        self.assertEqual(sorted(os.listdir(self.install)), [".quoravin-update.lock", "quoravin"])

    def test_bad_publications_leave_the_installation_unchanged(self):
        digits = "0" * 64
        cases = [
            # (member, member name, digest document or None for the right one, error text)
            (self.original, "quoravin/quoravin", digits + "  " + ARCHIVE + "\n",
             "download checksum mismatch; executable was not changed"),
            (self.original, "quoravin/quoravin", digits[1:] + "  " + ARCHIVE,
             "invalid published checksum; executable was not changed"),
            (self.original, "quoravin/quoravin", digits + "  " + ARCHIVE + " extra",
             "invalid published checksum; executable was not changed"),
            (self.original, "quoravin/quoravin", digits + "  dist/" + ARCHIVE,
             "invalid published checksum; executable was not changed"),
            (b"#!/bin/sh\necho hello\n", "quoravin/quoravin", None,
             "update is not a Linux x86_64 executable; installation unchanged"),
            (elf_header(cls=1), "quoravin/quoravin", None,
             "update is not a Linux x86_64 executable; installation unchanged"),
            (elf_header(machine=183), "quoravin/quoravin", None,
             "update is not a Linux x86_64 executable; installation unchanged"),
            (b"\x7fELF", "quoravin/quoravin", None,
             "invalid update executable: failed to fill whole buffer"),
        ]
        for member, name, document, expected in cases:
            with self.subTest(expected=expected, document=document, member=member[:8]):
                self.publish(member, name, document)
                self.assertEqual(self.update(), (1, CHECKING, f"quoravin: {expected}\n"))
                self.assert_unchanged()

    def test_extraction_failures_name_their_cause(self):
        self.publish(self.original, name="other/quoravin")
        status, out, err = self.update()
        self.assertEqual((status, out), (1, CHECKING))
        self.assertTrue(err.startswith(
            "quoravin: cannot extract executable; installation unchanged: tar: "), err)
        self.assertIn("quoravin/quoravin", err)
        self.assert_unchanged()

        self.publish(self.original)
        empty = os.path.join(self.root, "empty-path")
        os.mkdir(empty)
        self.assertEqual(self.update(PATH=empty), (1, CHECKING, "quoravin: cannot extract update "
                                                   "(tar is required): No such file or directory\n"))
        self.assert_unchanged()

    def test_insecure_origins_are_refused(self):
        self.publish(self.original)
        # Refused before any traffic and before anything is written beside the executable.
        self.assertEqual(self.update("http://downloads.example.com"),
                         (1, CHECKING, f"quoravin: {HTTPS_ONLY}\n"))
        self.assertEqual(os.listdir(self.install), ["quoravin"])
        self.assertEqual(self.site.requests, [])

        self.site.redirect_to = "http://downloads.example.com"
        self.assertEqual(self.update(), (1, CHECKING,
                                         f"quoravin: cannot fetch latest checksum: {HTTPS_ONLY}\n"))
        self.assert_unchanged()
        self.site.redirect_to = None

        status, out, err = self.update(self.base_url + "/hop/10")
        self.assertEqual((status, out, err), (1, CHECKING, "quoravin: cannot fetch latest "
                                                            "checksum: too many update redirects\n"))
        self.assert_unchanged()

    def test_missing_publication_and_a_concurrent_update_fail(self):
        status, out, err = self.update()
        self.assertEqual((status, out), (1, CHECKING))
        self.assertTrue(err.startswith("quoravin: cannot fetch latest checksum: "), err)
        self.assertIn("404", err)
        self.assert_unchanged()

        self.publish(self.original)
        with open(os.path.join(self.install, ".quoravin-update.lock"), "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.assertEqual(self.update(), (1, CHECKING, "quoravin: another update is in progress "
                                             "or the installation cannot be locked: Resource "
                                             "temporarily unavailable\n"))
        self.assert_unchanged()


if __name__ == "__main__":
    unittest.main()
