"""The S3 state at start: the files a fresh data directory gets, buckets committed by a writer
that survive restarts, the refusals that name their cause, and writers killed in the middle of
their commits. (A blob that does not match its record no longer stops the start: see
test_s3_stored_check.py.)

The writer is the s3_commit_tool driver, which opens the data directory as the server does and
changes it through S3::commit; it runs while no server holds the directory.
"""

import json
import os
import random
import signal
import stat
import subprocess
import threading
import time
import unittest

from harness import ACCOUNT_ID, BUILD_DIR, Server

TOOL = os.path.join(BUILD_DIR, "drivers", "s3_commit_tool")
ROUNDS = 5


def tool(*args, account=ACCOUNT_ID, data_dir):
    done = subprocess.run([TOOL, args[0], data_dir, account, *args[1:]], capture_output=True,
                          text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"s3_commit_tool {args[0]} failed: {done.stderr}")
    # The store logs the blobs it sets aside on standard output before the listing.
    last = done.stdout.strip().rsplit("\n", 1)[-1]
    return json.loads(last) if last.startswith("{") else done.stdout


def refusal(server):
    """Runs the server over its data directory and returns what it said when it refused to start."""
    done = subprocess.run([server.executable, *server.arguments], env=server.env, cwd=server.root,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    if done.returncode == 0:
        raise AssertionError("the server started")
    return done.stdout + done.stderr


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class StateAcrossRestartsTest(unittest.TestCase):
    def test_fresh_directory_then_committed_buckets_survive_restarts(self):
        with Server() as server:
            s3 = os.path.join(server.data_dir, "s3")
            for name in ("catalog.sqlite", "catalog.sqlite-wal", "catalog.sqlite-shm",
                         "catalog.owner", ".sse-key"):
                self.assertEqual(mode(os.path.join(s3, name)), 0o600, name)
            server.stop()
            tool("create", "alpha", "a=first body", "b=second", data_dir=server.data_dir)
            tool("create", "beta", data_dir=server.data_dir)
            server.start()
            server.stop()
            listed = tool("list", data_dir=server.data_dir)
            self.assertEqual(sorted(listed["buckets"]), ["alpha", "beta"])
            self.assertEqual(sorted(listed["buckets"]["alpha"]), ["a", "b"])
            self.assertEqual(listed["quarantine"], [])


def link_to_elsewhere(relative):
    def prepare(data_dir):
        path = os.path.join(data_dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.makedirs(os.path.join(data_dir, "elsewhere"), exist_ok=True)
        os.symlink(os.path.join(data_dir, "elsewhere"), path)
    return prepare


def other_account(data_dir):
    tool("create", "alpha", account="111111111111", data_dir=data_dir)


def key_removed(data_dir):
    tool("create", "alpha", data_dir=data_dir)
    os.remove(os.path.join(data_dir, "s3", ".sse-key"))


class StartRefusalsTest(unittest.TestCase):
    CASES = [
        ("catalog of another account", None, other_account,
         "S3 catalog format or account does not match"),
        ("key removed", None, key_removed,
         "S3 encryption key is missing; restore .sse-key from the matching backup"),
        ("no buckets allowed", {"max_buckets": 0}, None, "S3 quotas must all be positive"),
        ("misspelt limit", {"max_bucket": 3}, None,
         "s3.limits.max_bucket: unknown field `max_bucket`"),
        ("linked s3 directory", None, link_to_elsewhere("s3"),
         "Catalog paths cannot contain symlinks"),
        ("linked database", None, link_to_elsewhere("s3/catalog.sqlite"),
         "Catalog paths cannot contain symlinks"),
        ("linked log", None, link_to_elsewhere("s3/catalog.sqlite-wal"),
         "Catalog sidecar cannot be a symlink"),
        ("linked owner file", None, link_to_elsewhere("s3/catalog.owner"),
         "Catalog owner cannot be a symlink"),
    ]

    def test_refusals_name_their_cause(self):
        for name, limits, prepare, message in self.CASES:
            with self.subTest(name):
                server = Server(config={"s3": {"limits": limits}} if limits else None)
                try:
                    if prepare:
                        prepare(server.data_dir)
                    said = refusal(server)
                    self.assertIn(message, said)
                    quarantine = os.path.join(server.data_dir, "s3", ".quarantine")
                    self.assertFalse(os.path.exists(quarantine) and os.listdir(quarantine),
                                     "a refused start set blobs aside")
                finally:
                    server.close()


class Round:
    """One writer committing in a loop; `kill_after(count)` kills it with SIGKILL once it has
    acknowledged `count` commits, then returns every line it printed."""

    def __init__(self, data_dir, seed):
        self.process = subprocess.Popen([TOOL, "loop", data_dir, ACCOUNT_ID, str(seed)],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = []
        self._acks = 0
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self._changed:
                self.lines.append(line.split())
                self._acks += line.startswith("ack ")
                self._changed.notify_all()
        with self._changed:
            self._acks = float("inf")
            self._changed.notify_all()

    def kill_after(self, count):
        with self._changed:
            self._changed.wait_for(lambda: self._acks >= count, timeout=60)
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=30)
        self._reader.join(timeout=30)
        self.process.stdout.close()
        self.process.stderr.close()
        return list(self.lines)


def apply(state, op, bucket, key, blob):
    if op == "bucket":
        state.setdefault(bucket, {})
    elif op == "put":
        state[bucket][key] = blob
    elif op == "delete":
        state[bucket].pop(key, None)


class KilledWriterTest(unittest.TestCase):
    def test_every_acknowledged_commit_survives_and_only_unreferenced_blobs_go_aside(self):
        server = Server()
        self.addCleanup(server.close)
        data_dir = server.data_dir
        chance = random.Random()
        state = {}  # bucket -> key -> blob, as the previous reopen found it
        for round_number in range(ROUNDS):
            lines = Round(data_dir, chance.randrange(1 << 30)).kill_after(chance.randint(3, 60))
            acked = json.loads(json.dumps(state))
            in_flight = None
            for op_kind, op, bucket, key, blob in lines:
                if op_kind == "try":
                    in_flight = (op, bucket, key, blob)
                else:
                    apply(acked, op, bucket, key, blob)
                    in_flight = None
            self.assertTrue(any(kind == "ack" for kind, *_ in lines), "no commit was acknowledged")
            listed = tool("list", data_dir=data_dir)
            found = listed["buckets"]
            accepted = [acked]
            if in_flight:
                landed = json.loads(json.dumps(acked))
                apply(landed, *in_flight)
                accepted.append(landed)
            self.assertIn(found, accepted, f"round {round_number}")
            referenced = {blob for objects in found.values() for blob in objects.values()}
            self.assertFalse(referenced & set(listed["quarantine"]),
                             "a referenced blob was set aside")
            state = found
        # The server opens what the writer left.
        server.start()


if __name__ == "__main__":
    unittest.main()
