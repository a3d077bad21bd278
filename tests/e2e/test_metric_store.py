"""The metric store at start-up and under a crash: the server opens "monitoring/metrics.sqlite"
with the retention of its environment, keeps the directory and file owner-only, refuses to start
when the master key that sealed it is gone, and every write the store acknowledged survives a
SIGKILL of the writing process."""

import os
import signal
import stat
import subprocess
import tempfile
import threading
import unittest
import shutil

from harness import ACCOUNT_ID, BUILD_DIR, Server

DRIVER = os.path.join(BUILD_DIR, "drivers", "metric_writer")


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class MetricStoreStartTest(unittest.TestCase):
    def server(self, env=None):
        server = Server(env=env)
        self.addCleanup(server.close)
        return server

    def refusal(self, server):
        """Runs the server to its end and returns its standard error; it must not listen."""
        done = subprocess.run([server.executable], env=server.env, cwd=server.root,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertNotIn(b"quoravin listening on", done.stdout)
        return done.stderr.decode()

    def test_retention_setting_is_checked_before_anything_serves(self):
        refused = ("quoravin: QUORAVIN_METRIC_RETENTION_DAYS must be a whole number from 1 to "
                   "455\n")
        cases = [("0", refused), ("456", refused), ("abc", refused)]
        for value, text in cases:
            with self.subTest(value=value):
                server = self.server({"QUORAVIN_METRIC_RETENTION_DAYS": value})
                self.assertEqual(self.refusal(server), text)
        for value in ("1", "455"):
            with self.subTest(value=value):
                self.server({"QUORAVIN_METRIC_RETENTION_DAYS": value}).start()

    def test_store_is_owner_only_also_when_it_was_wider(self):
        server = self.server()
        server.start()
        directory = os.path.join(server.data_dir, "monitoring")
        database = os.path.join(directory, "metrics.sqlite")
        self.assertEqual((mode(directory), mode(database)), (0o700, 0o600))
        self.assertEqual(server.stop(), 0)
        os.chmod(directory, 0o755)
        os.chmod(database, 0o644)
        server.start()
        self.assertEqual((mode(directory), mode(database)), (0o700, 0o600))

    def test_missing_master_key_stops_the_start(self):
        server = self.server()
        server.start()
        self.assertEqual(server.stop(), 0)
        os.remove(os.path.join(server.data_dir, "catalogs", ACCOUNT_ID, "master.key"))
        self.assertEqual(self.refusal(server),
                         "quoravin: Master key is missing for the monitoring database; "
                         "restore master.key from backup\n")
        # Nothing was minted in its place.
        self.assertFalse(os.path.exists(
            os.path.join(server.data_dir, "catalogs", ACCOUNT_ID, "master.key")))


class MetricStoreCrashTest(unittest.TestCase):
    def test_acknowledged_writes_survive_sigkill(self):
        directory = tempfile.mkdtemp(prefix="quoravin-metrics-")
        self.addCleanup(shutil.rmtree, directory, True)
        # Unbuffered: communicate() below reads the pipe itself, so acknowledgements that a
        # buffered readline had already taken past the last line it returned would be lost.
        writer = subprocess.Popen([DRIVER, "write", directory], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, bufsize=0)
        self.addCleanup(lambda: writer.poll() is None and writer.kill())
        # A writer that stops answering is killed, which ends the reading below.
        watchdog = threading.Timer(30, writer.kill)
        watchdog.start()
        self.addCleanup(watchdog.cancel)
        acknowledged = []
        while len(acknowledged) < 400:
            line = writer.stdout.readline()
            if not line:
                break
            acknowledged.append(line.decode().split())
        writer.send_signal(signal.SIGKILL)
        rest, errors = writer.communicate(timeout=30)
        self.assertGreaterEqual(len(acknowledged), 400, errors.decode())
        # Lines printed before the kill count too; a torn last line does not.
        acknowledged += [line.split() for line in rest.decode().split("\n")[:-1]]
        self.assertTrue(all(len(words) == 3 and words[0] == "ack" for words in acknowledged))

        read = subprocess.run([DRIVER, "read", directory], capture_output=True, timeout=60)
        self.assertEqual(read.returncode, 0, read.stderr)
        sums, stored = {}, set()
        for words in (line.split() for line in read.stdout.decode().splitlines()):
            if words[0] == "sum":
                sums[words[1]] = int(words[2])
            else:
                stored.add(words[1])
        acknowledged_ids = {f"{thread}-{call}" for _, thread, call in acknowledged}
        self.assertEqual(acknowledged_ids - stored, set())
        per_thread = {str(thread): 0 for thread in range(8)}
        for _, thread, _ in acknowledged:
            per_thread[thread] += 1
        for thread, count in per_thread.items():
            # Each thread writes one call at a time: at most the call under way when the
            # process died went in without its acknowledgement.
            self.assertIn(sums[thread] - count, (0, 1), thread)


if __name__ == "__main__":
    unittest.main()
