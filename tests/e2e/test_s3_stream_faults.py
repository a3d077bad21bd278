"""A streamed upload that never completes leaves nothing behind: not when the server is killed
halfway through it, not when the client goes away."""

import os
import shutil
import signal
import tempfile
import time
import unittest

import botocore.exceptions

from harness import Server
from stream_support import (MIB, presigned_target, raw_head, read_status, staging_files,
                            unnamed_files)

GIB = 1024 * MIB
# Room for one 1 GiB upload, not for two.
QUOTA = GIB + GIB // 2


class AbandonedUploadsTest(unittest.TestCase):

    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="quoravin-stream-faults-")
        self.data_dir = os.path.join(self.temp, "data")
        self.server = Server(config={"data_dir": self.data_dir,
                                     "s3": {"limits": {"max_stored_bytes": QUOTA}}})
        self.server.start()
        self.addCleanup(shutil.rmtree, self.temp, True)
        self.addCleanup(self.server.close)
        self.s3 = self.server.client("s3", s3={"addressing_style": "path"},
                                     signature_version="s3v4")
        self.s3.create_bucket(Bucket="faults")

    def start_upload(self, key, length, send):
        """A presigned PUT declaring `length` bytes of which `send` are sent; the socket stays
        open."""
        sock = self.server.connect(timeout=60)
        target = presigned_target(self.s3, "put_object", "faults", key)
        sock.sendall(raw_head("PUT", target, self.server.port, {"Content-Length": str(length)}))
        block = b"q" * MIB
        for _ in range(send // MIB):
            sock.sendall(block)
        return sock

    def assert_nothing_left(self, key):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            self.s3.head_object(Bucket="faults", Key=key)
        self.assertEqual(caught.exception.response["ResponseMetadata"]["HTTPStatusCode"], 404)
        listed = self.s3.list_objects_v2(Bucket="faults").get("Contents", [])
        self.assertEqual(listed, [])
        def left():
            return staging_files(self.data_dir) + unnamed_files(self.data_dir,
                                                                self.server.process.pid)

        deadline = time.monotonic() + 10
        while left() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(left(), [])
        # The room is free again: an upload that fits beside nothing else is let in (its
        # "100 Continue" comes once its reservation is taken), then dropped. The abandoned
        # upload gives its reservation back as its write unwinds, a moment after the client left.
        target = presigned_target(self.s3, "put_object", "faults", "probe")
        deadline = time.monotonic() + 10
        while True:
            sock = self.server.connect(timeout=30)
            try:
                sock.sendall(raw_head("PUT", target, self.server.port,
                                      {"Content-Length": str(900 * MIB),
                                       "Expect": "100-continue"}))
                status = read_status(sock)[0]
            finally:
                sock.close()
            if status == "HTTP/1.1 100 Continue" or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(status, "HTTP/1.1 100 Continue")

    def wait_for_staging(self):
        """Until the upload's blob is being written: a staging file, or a file without a name."""
        deadline = time.monotonic() + 10
        while not (staging_files(self.data_dir) or
                   unnamed_files(self.data_dir, self.server.process.pid)):
            self.assertLess(time.monotonic(), deadline, "the upload never reached the store")
            time.sleep(0.05)

    def test_a_server_killed_halfway_keeps_no_trace_of_the_upload(self):
        sock = self.start_upload("killed", GIB, 256 * MIB)
        try:
            self.wait_for_staging()
            self.server.process.send_signal(signal.SIGKILL)
            self.server.process.wait(timeout=30)
        finally:
            sock.close()
        self.server.start()
        self.assert_nothing_left("killed")

    def test_a_client_that_goes_away_halfway_leaves_nothing(self):
        sock = self.start_upload("dropped", GIB, 256 * MIB)
        self.wait_for_staging()
        sock.close()
        self.assert_nothing_left("dropped")


if __name__ == "__main__":
    unittest.main()
