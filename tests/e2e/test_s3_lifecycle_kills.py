"""A lifecycle pass expiring 10,000 objects is SIGKILLed in its middle: after the restart every
object is either expired or intact, the server's listing agrees with its reads, and no blob is
left behind (a blob whose record went is either deleted or set aside, never kept in the store).

The pass runs in the s3_commit_tool driver, which opens the data directory as the server does;
it prints the object count it sees each time a commit lands, so the kill comes between commits.
"""

import os
import signal
import subprocess
import unittest

import botocore.exceptions

from harness import ACCOUNT_ID, Server
from stored_blobs import logged_blobs
from test_s3_state import TOOL, tool

COUNT = 10000


class KilledLifecyclePassTest(unittest.TestCase):
    def test_each_object_is_expired_or_intact_after_a_kill(self):
        # On a loaded machine the pass may end before this process sees its progress: then the
        # kill found nothing to cut, and a fresh bucket is tried again.
        for _ in range(3):
            server = Server()
            self.addCleanup(server.close)
            data_dir = server.data_dir
            tool("expiring", "aged", str(COUNT), data_dir=data_dir)
            before = tool("list", data_dir=data_dir)["buckets"]["aged"]
            self.assertEqual(len(before), COUNT)
            said = self.kill_a_pass(data_dir)
            listed = tool("list", data_dir=data_dir)
            if "done" not in said and listed["buckets"]["aged"]:
                break
        self.assertNotIn("done", said, "the pass ended before the kill in every attempt")
        self.assertTrue(any(line.startswith("left ") for line in said), said[-5:])

        found = listed["buckets"]["aged"]
        self.assertLess(len(found), COUNT)
        self.assertGreater(len(found), 0, "the whole pass ran before the kill")
        for key, blob in found.items():
            self.assertEqual(before[key], blob, key)
        expired = {before[key] for key in before if key not in found}
        quarantined = set(listed["quarantine"])
        # A commit's blobs go with one purge after it: at most one commit's wait for it.
        self.assertLessEqual(quarantined, expired)
        self.assertLessEqual(len(quarantined), 100)
        store = os.path.join(data_dir, "s3")
        on_disk = set(os.listdir(store)) | logged_blobs(store)
        self.assertEqual(on_disk & expired, set(), "an expired object's blob stayed in the store")
        self.assertLessEqual(set(found.values()), on_disk)

        server.start()
        s3 = server.client("s3")
        # No further pass while the reads are compared.
        s3.delete_bucket_lifecycle(Bucket="aged")
        keys = {entry["Key"] for page in s3.get_paginator("list_objects_v2").paginate(Bucket="aged")
                for entry in page.get("Contents", [])}
        self.assertEqual(keys, set(found))
        for n in range(0, COUNT, 97):
            key = f"k/{n}"
            if key in found:
                body = s3.get_object(Bucket="aged", Key=key)["Body"].read()
                self.assertEqual(body, f"body-{n}".encode(), key)
            else:
                with self.assertRaises(botocore.exceptions.ClientError) as raised:
                    s3.head_object(Bucket="aged", Key=key)
                self.assertEqual(raised.exception.response["Error"]["Code"], "404", key)

    def kill_a_pass(self, data_dir):
        """Runs a pass in the driver and kills it once some commits landed; what it said."""
        process = subprocess.Popen([TOOL, "expire", data_dir, ACCOUNT_ID, "aged"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        said = []
        try:
            for line in process.stdout:
                said.append(line.strip())
                # Killed once some commits landed and well before the last one.
                if line.startswith("left ") and int(line.split()[1]) <= COUNT - 1000:
                    break
        finally:
            process.send_signal(signal.SIGKILL)
            process.wait(timeout=60)
            process.stdout.close()
            process.stderr.close()
        return said


if __name__ == "__main__":
    unittest.main()
