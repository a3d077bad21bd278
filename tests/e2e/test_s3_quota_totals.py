"""The S3 object quota as a real client meets it: every distinct blob of every bucket counts once,
a replaced or deleted object's blob stops counting when it goes, and a restart counts from the
catalog what the commits before it counted."""

import unittest

import botocore.exceptions

from harness import Server

LIMIT = 3


class QuotaTotalsTest(unittest.TestCase):
    def setUp(self):
        self.server = Server(config={"s3": {"limits": {"max_objects": LIMIT}}})
        self.addCleanup(self.server.close)
        self.server.start()
        self.s3 = self.client()

    def client(self):
        return self.server.client("s3", s3={"addressing_style": "path"}, signature_version="s3v4")

    def assert_refused(self, bucket, key):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            self.s3.put_object(Bucket=bucket, Key=key, Body=b"one too many")
        error = caught.exception.response
        self.assertEqual((error["Error"]["Code"], error["ResponseMetadata"]["HTTPStatusCode"]),
                         ("InsufficientStorage", 507))

    def body(self, bucket, key):
        return self.s3.get_object(Bucket=bucket, Key=key)["Body"].read()

    def test_objects_of_every_bucket_count_once_across_a_restart(self):
        for bucket in ("left", "right"):
            self.s3.create_bucket(Bucket=bucket)
        for bucket, key in (("left", "a"), ("left", "b"), ("right", "c")):
            self.s3.put_object(Bucket=bucket, Key=key, Body=f"{bucket}/{key}".encode())
        self.assert_refused("right", "d")
        # An overwrite replaces the blob it counted: the count stays.
        self.s3.put_object(Bucket="left", Key="a", Body=b"rewritten")
        self.assert_refused("right", "d")

        self.server.stop()
        self.server.start()
        self.s3 = self.client()
        self.assert_refused("right", "d")
        self.assertEqual(self.body("left", "a"), b"rewritten")
        self.s3.delete_object(Bucket="left", Key="b")
        self.s3.put_object(Bucket="right", Key="d", Body=b"right/d")
        self.assertEqual(self.body("right", "d"), b"right/d")
        self.assert_refused("left", "e")

        # A deleted bucket's objects no longer count.
        for key in ("c", "d"):
            self.s3.delete_object(Bucket="right", Key=key)
        self.s3.delete_bucket(Bucket="right")
        for key in ("x", "y"):
            self.s3.put_object(Bucket="left", Key=key, Body=key.encode())
        self.assert_refused("left", "z")
        listed = self.s3.list_objects_v2(Bucket="left")["Contents"]
        self.assertEqual(sorted(entry["Key"] for entry in listed), ["a", "x", "y"])


if __name__ == "__main__":
    unittest.main()
