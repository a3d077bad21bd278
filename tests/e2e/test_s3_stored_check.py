"""The check of the stored S3 objects against their blobs, which runs after the server answers:
a server killed with SIGKILL, one object's blob deleted by hand and another's cut short, and the
start that follows answers before the check has set those two aside, while every other object
stays as it was. `quoravin --check` runs the same check in the foreground and says by its exit
status whether it set anything aside."""

import json
import os
import sqlite3
import subprocess
import time
import unittest

import botocore.exceptions

from harness import Server

FINISHED = "S3 object check finished"
# Long enough that the start surely answers before the check begins, on a loaded machine too.
PAUSE_MS = 8000


def blobs_of(data_dir, bucket):
    """{key: blob} of the bucket's current objects, read from the catalog file."""
    path = os.path.join(data_dir, "s3", "catalog.sqlite")
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as catalog:
        rows = catalog.execute(
            "SELECT key, value FROM entries WHERE bucket = ? AND kind = 'object'", (bucket,))
        return {key: json.loads(value)["blob"] for key, value in rows}


def error_code(call):
    try:
        call()
    except botocore.exceptions.ClientError as error:
        return error.response["Error"]["Code"]
    return "passed"


class StoredCheckTest(unittest.TestCase):
    def test_broken_blobs_are_set_aside_after_the_server_answers(self):
        server = Server()
        self.addCleanup(server.close)
        server.start()
        s3 = server.client("s3")
        s3.create_bucket(Bucket="kept")
        # Bodies past the log's 64 KiB, so that each blob is a file of its own.
        bodies = {f"k{n}": (f"body {n} " * 10000).encode() for n in range(6)}
        for key, body in bodies.items():
            s3.put_object(Bucket="kept", Key=key, Body=body)
        server.process.kill()
        server.process.wait()
        earlier = len(server.output())

        blobs = blobs_of(server.data_dir, "kept")
        store = os.path.join(server.data_dir, "s3")
        os.remove(os.path.join(store, blobs["k1"]))
        short = os.path.join(store, blobs["k2"])
        os.truncate(short, os.path.getsize(short) - 1)

        server.env["QUORAVIN_S3_CHECK_PAUSE_MS"] = str(PAUSE_MS)
        server.start()
        # The health route answered (start returned) before the check was through.
        self.assertNotIn(FINISHED, server.output()[earlier:])
        s3 = server.client("s3")
        self.assertEqual(error_code(lambda: s3.get_object(Bucket="kept", Key="k1")),
                         "InternalError")
        self.assertEqual(s3.get_object(Bucket="kept", Key="k0")["Body"].read(), bodies["k0"])

        deadline = time.monotonic() + 45
        while FINISHED not in server.output()[earlier:] and time.monotonic() < deadline:
            self.assertIsNone(server.process.poll(), server.output())
            time.sleep(0.1)
        output = server.output()[earlier:]
        self.assertIn(f"{FINISHED}: 6 records, 2 set aside", output)
        self.assertIn(f"S3 object set aside: bucket kept key k1 version null blob {blobs['k1']}",
                      output)
        self.assertIn(f"S3 object set aside: bucket kept key k2 version null blob {blobs['k2']}",
                      output)

        for key in ("k1", "k2"):
            self.assertEqual(error_code(lambda: s3.get_object(Bucket="kept", Key=key)),
                             "NoSuchKey", key)
        listed = s3.list_objects_v2(Bucket="kept")["Contents"]
        self.assertEqual([entry["Key"] for entry in listed], ["k0", "k3", "k4", "k5"])
        for key in ("k0", "k3", "k4", "k5"):
            self.assertEqual(s3.get_object(Bucket="kept", Key=key)["Body"].read(), bodies[key])
        # The short blob is kept in the quarantine, as a blob no record refers to is.
        self.assertEqual(os.listdir(os.path.join(store, ".quarantine")), [blobs["k2"]])

        # The same check in the foreground, while no server runs.
        self.assertEqual(server.stop(), 0)
        os.remove(os.path.join(store, blobs["k3"]))

        def check():
            return subprocess.run([server.executable, "--check"], env=server.env,
                                  cwd=server.root, stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, timeout=60)

        first = check()
        self.assertEqual(first.returncode, 1, first.stdout + first.stderr)
        self.assertIn(f"set aside: bucket kept key k3 version null blob {blobs['k3']}",
                      first.stdout)
        self.assertIn("S3 check: 4 records, 1 set aside\n", first.stdout)
        second = check()
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertIn("S3 check: 3 records, 0 set aside\n", second.stdout)

        server.start()
        s3 = server.client("s3")
        listed = s3.list_objects_v2(Bucket="kept")["Contents"]
        self.assertEqual([entry["Key"] for entry in listed], ["k0", "k4", "k5"])


if __name__ == "__main__":
    unittest.main()
