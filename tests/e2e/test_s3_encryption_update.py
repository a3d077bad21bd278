"""UpdateObjectEncryption end to end with boto3: an SSE-S3 object moved under a KMS key and an
SSE-KMS object moved to another key, each reading back the same bytes with the same ETag and
version; and the refusals (unsigned, an SSE-S3 destination, a COMPLIANCE-retained version,
another account's key), each changing nothing. A second server is killed while objects move
under a KMS key: after the restart each reads back its bytes under its old or its new
protection, the acknowledged ones under the new, and no blob is left beside the objects.
"""

import datetime
import re
import time
import hashlib
import os
import shutil
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import Server, class_server, close_class_server, kill_during_writes
from stored_blobs import logged_blobs
from test_s3_buckets import BucketServer

NS = 'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"'


def document(inner):
    return f'<ObjectEncryption {NS}>{inner}</ObjectEncryption>'.encode()


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class EncryptionUpdateTest(BucketServer, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-s3-reencrypt-") as _:
            cls.server.start()
        kms = cls.server.client("kms")
        cls.first = kms.create_key()["KeyMetadata"]["Arn"]
        cls.second = kms.create_key()["KeyMetadata"]["Arn"]

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def setUp(self):
        self.s3 = self.client("s3")

    def update(self, bucket, key, arn, **extra):
        return self.s3.update_object_encryption(
            Bucket=bucket, Key=key, ObjectEncryption={"SSEKMS": {"KMSKeyArn": arn}}, **extra)

    def test_objects_move_under_a_kms_key_in_place(self):
        self.s3.create_bucket(Bucket="moves")
        self.s3.put_bucket_versioning(Bucket="moves", VersioningConfiguration={"Status": "Enabled"})
        data = os.urandom(200_000)
        put = self.s3.put_object(Bucket="moves", Key="plain", Body=data,
                                 ServerSideEncryption="AES256")
        self.assertEqual(put["ServerSideEncryption"], "AES256")
        self.update("moves", "plain", self.first, VersionId=put["VersionId"])
        head = self.s3.head_object(Bucket="moves", Key="plain")
        self.assertEqual((head["ServerSideEncryption"], head["SSEKMSKeyId"], head["ETag"],
                          head["VersionId"], head["ContentLength"]),
                         ("aws:kms", self.first, put["ETag"], put["VersionId"], len(data)))
        got = self.s3.get_object(Bucket="moves", Key="plain")
        self.assertEqual(hashlib.sha256(got["Body"].read()).digest(),
                         hashlib.sha256(data).digest())
        # Under KMS already: only the key changes.
        self.update("moves", "plain", self.second)
        head = self.s3.head_object(Bucket="moves", Key="plain")
        self.assertEqual((head["ServerSideEncryption"], head["SSEKMSKeyId"], head["ETag"],
                          head["VersionId"]), ("aws:kms", self.second, put["ETag"],
                                               put["VersionId"]))
        self.assertEqual(self.s3.get_object(Bucket="moves", Key="plain")["Body"].read(), data)
        self.assertEqual(len(self.s3.list_object_versions(Bucket="moves")["Versions"]), 1)

    def test_refusals_change_nothing(self):
        self.s3.create_bucket(Bucket="refusals", ObjectLockEnabledForBucket=True)
        self.s3.put_object(Bucket="refusals", Key="k", Body=b"kept")
        until = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=1)
        self.s3.put_object(Bucket="refusals", Key="locked", Body=b"locked")
        self.s3.put_object_retention(Bucket="refusals", Key="locked",
                                     Retention={"Mode": "COMPLIANCE", "RetainUntilDate": until})
        before = {key: self.s3.head_object(Bucket="refusals", Key=key)
                  for key in ("k", "locked")}
        kms = f"<SSE-KMS><KMSKeyArn>{self.first}</KMSKeyArn></SSE-KMS>"
        status, _, body = self.server.request("PUT", "/refusals/k?encryption",
                                              body=document(kms))
        self.assertEqual(status, 403, body)
        self.assertIn(b"<Code>AccessDenied</Code>", body)
        # A presigned request is signed, but not in its headers.
        request = botocore.awsrequest.AWSRequest(
            method="PUT", url=self.server.endpoint + "/refusals/k?encryption",
            data=b"")
        botocore.auth.S3SigV4QueryAuth(
            botocore.credentials.Credentials(self.server.access_key, self.server.secret_key),
            "s3", "us-east-1", expires=300).add_auth(request)
        path = request.prepare().url[len(self.server.endpoint):]
        status, _, body = self.server.request("PUT", path, body=document(kms))
        self.assertEqual(status, 403, body)
        self.assertIn(b"Verified Signature Version 4 required", body)
        refusals = [
            ("an SSE-S3 destination", "k", document("<SSE-S3/>"), 400,
             b"Only SSE-KMS destination supported"),
            ("a bucket key", "k", document(f"<SSE-KMS><KMSKeyArn>{self.first}</KMSKeyArn>"
                                           "<BucketKeyEnabled>true</BucketKeyEnabled></SSE-KMS>"),
             501, b"S3 Bucket Keys unsupported"),
            ("a COMPLIANCE version", "locked", document(kms), 403, b"AccessDenied"),
            ("another account's key", "k", document(
                "<SSE-KMS><KMSKeyArn>arn:aws:kms:us-east-1:111111111111:key/x</KMSKeyArn>"
                "</SSE-KMS>"), 400, b"Same-account KMS key ARN required"),
        ]
        for label, key, body, status, text in refusals:
            with self.subTest(label):
                got, _, reply = self.signed("PUT", f"/refusals/{key}?encryption", body=body)
                self.assertEqual(got, status, reply)
                self.assertIn(text, reply)
        for key, head in before.items():
            after = self.s3.head_object(Bucket="refusals", Key=key)
            for field in ("ETag", "VersionId", "ServerSideEncryption"):
                self.assertEqual(after.get(field), head.get(field), key)
            self.assertNotIn("SSEKMSKeyId", after)


UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


class KilledEncryptionUpdateTest(unittest.TestCase):
    def blobs(self, server):
        """The blobs the store serves, files and log records; reconciliation sets orphans aside
        in ".quarantine"."""
        found = []
        store = os.path.join(server.data_dir, "s3")
        for _, directories, files in os.walk(store):
            directories[:] = [name for name in directories if not name.startswith(".")]
            found.extend(name for name in files if UUID.match(name))
        return found + list(logged_blobs(store))

    def test_objects_read_back_after_a_kill_during_updates(self):
        with Server() as server:
            s3 = server.client("s3")
            s3.create_bucket(Bucket="moving")
            arn = server.client("kms").create_key()["KeyMetadata"]["Arn"]
            bodies = {}
            for writer in range(4):
                for index in range(40):
                    name = f"w{writer}-{index}"
                    bodies[name] = hashlib.sha256(name.encode()).digest() * 2000
                    s3.put_object(Bucket="moving", Key=name, Body=bodies[name],
                                  ServerSideEncryption="AES256")

            def move(client, name):
                client.update_object_encryption(
                    Bucket="moving", Key=name, ObjectEncryption={"SSEKMS": {"KMSKeyArn": arn}})
                return True

            acknowledged = kill_during_writes(server, "s3", move, writers=4, per_writer=40,
                                              kill_after=30)
            s3 = server.client("s3")
            for name, body in bodies.items():
                got = s3.get_object(Bucket="moving", Key=name)
                expected = ("aws:kms",) if name in acknowledged else ("aws:kms", "AES256")
                self.assertIn(got["ServerSideEncryption"], expected, name)
                if got["ServerSideEncryption"] == "aws:kms":
                    self.assertEqual(got["SSEKMSKeyId"], arn, name)
                self.assertTrue(got["Body"].read() == body, name)
            # The check after the start sets aside what no record refers to.
            deadline = time.monotonic() + 60
            while len(self.blobs(server)) != len(bodies) and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertEqual(len(self.blobs(server)), len(bodies))


if __name__ == "__main__":
    unittest.main()
