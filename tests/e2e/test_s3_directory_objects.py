"""Appends and renames in a directory bucket, end to end with boto3: an object grows by appends
at its write offset, RenameObject moves it in one step and its client token makes a retry
succeed unchanged; bad offsets, unsupported checksums, oversized appends and unmet rename
conditions change nothing.
"""

import base64
import hashlib
import unittest
import zlib

import botocore.exceptions

from harness import ServerTestCase
from s3_directory import CONFIGURATION, REGION, SERVER_CONFIG, express, name

LIMIT = 32 * 1024 * 1024


class DirectoryObjectTest(ServerTestCase):
    server_config = SERVER_CONFIG

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s3 = cls.server.client("s3", region=REGION)
        cls.bucket = name("objects")
        cls.s3.create_bucket(Bucket=cls.bucket, CreateBucketConfiguration=CONFIGURATION)

    def refusal(self, call, **kwargs):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call(**kwargs)
        error = caught.exception.response["Error"]
        return (caught.exception.response["ResponseMetadata"]["HTTPStatusCode"],
                error["Code"], error.get("Message", ""))

    def content(self, key):
        return self.s3.get_object(Bucket=self.bucket, Key=key)["Body"].read()

    def test_append_then_rename_with_a_client_token(self):
        self.s3.put_object(Bucket=self.bucket, Key="log", Body=b"abc")
        grown = self.s3.put_object(Bucket=self.bucket, Key="log", Body=b"defgh",
                                   WriteOffsetBytes=3)
        self.assertEqual(grown["Size"], 8)
        digest = '"' + hashlib.md5(b"abcdefgh").hexdigest() + '"'
        self.assertEqual(grown["ETag"], digest)
        head = self.s3.head_object(Bucket=self.bucket, Key="log", ChecksumMode="ENABLED")
        self.assertEqual((head["ContentLength"], head["ETag"]), (8, digest))
        # The stored CRC-32 is that of the whole object, not of the appended bytes.
        whole = base64.b64encode(zlib.crc32(b"abcdefgh").to_bytes(4, "big")).decode()
        self.assertEqual(head["ChecksumCRC32"], whole)

        self.s3.rename_object(Bucket=self.bucket, Key="n", RenameSource="log",
                              ClientToken="token-1")
        self.assertEqual(self.content("n"), b"abcdefgh")
        self.assertEqual(self.refusal(self.s3.head_object, Bucket=self.bucket, Key="log")[0], 404)
        # The same token and parameters again: success, nothing moves (the source is gone).
        self.s3.rename_object(Bucket=self.bucket, Key="n", RenameSource="log",
                              ClientToken="token-1")
        self.assertEqual(self.refusal(self.s3.rename_object, Bucket=self.bucket, Key="m",
                                      RenameSource="log", ClientToken="token-1"),
                         (400, "IdempotencyParameterMismatch",
                          "Client token reused with different rename parameters"))
        self.assertEqual(self.content("n"), b"abcdefgh")
        self.assertEqual(self.refusal(self.s3.head_object, Bucket=self.bucket, Key="m")[0], 404)

    def test_bad_appends_change_nothing(self):
        self.s3.put_object(Bucket=self.bucket, Key="fixed", Body=b"12345678")
        credentials = self.s3.create_session(Bucket=self.bucket)["Credentials"]
        raw = {"-1": "Invalid WriteOffsetBytes", "+": "Invalid WriteOffsetBytes",
               "0": "WriteOffsetBytes must equal current object size",
               "7": "WriteOffsetBytes must equal current object size"}
        for offset, message in raw.items():
            with self.subTest(offset=offset):
                status, body = express(self.server.endpoint, "PUT", self.bucket, "fixed",
                                       credentials, b"x",
                                       {"x-amz-write-offset-bytes": offset})
                self.assertEqual(status, 400)
                self.assertIn(message, body)
        self.assertEqual(self.refusal(self.s3.put_object, Bucket=self.bucket, Key="fixed",
                                      Body=b"x", WriteOffsetBytes=8, ChecksumAlgorithm="SHA256"),
                         (501, "NotImplemented", "Directory append supports CRC32 and CRC64NVME"))
        self.assertEqual(self.refusal(self.s3.put_object, Bucket=self.bucket, Key="fixed",
                                      Body=b"x", WriteOffsetBytes=8, ContentType="text/plain"),
                         (400, "InvalidRequest",
                          "Local append cannot change existing object metadata"))
        self.assertEqual(self.refusal(self.s3.put_object, Bucket=self.bucket, Key="huge",
                                      Body=b"\0" * (LIMIT + 1), WriteOffsetBytes=0),
                         (501, "NotImplemented", "Local append is bounded to 32 MiB"))
        self.assertEqual(self.content("fixed"), b"12345678")
        self.assertEqual(self.refusal(self.s3.head_object, Bucket=self.bucket, Key="huge")[0], 404)

    def test_rename_conditions_and_keys(self):
        self.s3.put_object(Bucket=self.bucket, Key="src", Body=b"source")
        self.s3.put_object(Bucket=self.bucket, Key="dst", Body=b"destination")
        etag = self.s3.head_object(Bucket=self.bucket, Key="src")["ETag"]
        cases = [
            (dict(Key="dst", RenameSource="src", DestinationIfNoneMatch="*"),
             (412, "PreconditionFailed")),
            (dict(Key="dst", RenameSource="src", DestinationIfNoneMatch=etag),
             (400, "InvalidArgument", "Rename destination If-None-Match must be *")),
            (dict(Key="dst", RenameSource="src", SourceIfMatch='"0000"'),
             (412, "PreconditionFailed")),
            (dict(Key="src", RenameSource="src"),
             (400, "InvalidRequest", "Rename requires distinct non-directory object keys")),
            (dict(Key="dir/", RenameSource="src"),
             (400, "InvalidRequest", "Rename requires distinct non-directory object keys")),
            (dict(Key="other", RenameSource="missing"), (404, "NoSuchKey")),
            (dict(Key="other", RenameSource="src", ClientToken="has space"),
             (400, "InvalidArgument", "Invalid rename client token")),
        ]
        for arguments, expected in cases:
            with self.subTest(**arguments):
                got = self.refusal(self.s3.rename_object, Bucket=self.bucket, **arguments)
                self.assertEqual(got[:len(expected)], expected)
        self.assertEqual(self.content("src"), b"source")
        self.assertEqual(self.content("dst"), b"destination")

        self.s3.rename_object(Bucket=self.bucket, Key="dst", RenameSource="/src",
                              SourceIfMatch=etag)
        self.assertEqual(self.content("dst"), b"source")
        self.assertEqual(self.s3.head_object(Bucket=self.bucket, Key="dst")["ETag"], etag)
        self.assertEqual(self.refusal(self.s3.head_object, Bucket=self.bucket, Key="src")[0], 404)


if __name__ == "__main__":
    unittest.main()
