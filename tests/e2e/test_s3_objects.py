"""S3 objects end to end: the AWS CLI, boto3 and curl store, read, range, condition and delete
objects, through presigned URLs too; bad uploads are refused and store nothing (no blob, no
customer key bytes on disk); an IAM user allowed only to read reads and cannot write; and PUTs
acknowledged before a SIGKILL all read back after the restart.

Requests a client would refuse to send are signed with botocore's S3SigV4Auth and sent raw.
"""

import base64
import datetime
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest
from unittest import mock

import botocore.auth
import botocore.config
import botocore.exceptions

from harness import REGIONS, plant, session
from stored_blobs import logged_blobs
from test_s3_buckets import BucketServer

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def md5_etag(data):
    return '"' + hashlib.md5(data).hexdigest() + '"'


class ObjectServer(BucketServer):

    def data_dir(self):
        return os.path.join(self.temp, "data")

    def blobs(self):
        """The names of the blobs under the S3 data directory: files, and records of its log."""
        found = []
        store = os.path.join(self.data_dir(), "s3")
        for _, _, files in os.walk(store):
            found.extend(name for name in files if UUID.match(name))
        return sorted(found + list(logged_blobs(store)))

    def curl(self, *arguments):
        """curl against the server; (HTTP status, body bytes)."""
        done = subprocess.run(["curl", "-s", "-o", "-", "-w", "\n%{http_code}", *arguments],
                              capture_output=True, timeout=60)
        body, _, status = done.stdout.rpartition(b"\n")
        return int(status), body

    def aws_json(self, *arguments, **options):
        status, out, err = self.aws(*arguments, **options)
        self.assertEqual(status, 0, err)
        return json.loads(out) if out.strip() else {}


@unittest.skipUnless(shutil.which("aws") and shutil.which("curl"), "needs the AWS CLI and curl")
class RootObjectsTest(ObjectServer, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.work = tempfile.mkdtemp(prefix="quoravin-s3-objects-")
        cls.server.client("s3").create_bucket(Bucket="bkt")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
        super().tearDownClass()

    def file_of(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def test_cp_both_ways_gives_the_same_bytes(self):
        for label, data in [("small", b"hello, objects\n"),
                            ("5 MiB", os.urandom(5 * 1024 * 1024 + 7)),
                            ("empty", b"")]:
            with self.subTest(label):
                path = self.file_of("f.txt", data)
                status, _, err = self.aws("s3", "cp", path, "s3://bkt/dir/f.txt")
                self.assertEqual(status, 0, err)
                status, out, err = self.aws("s3", "cp", "s3://bkt/dir/f.txt", "-", text=False)
                self.assertEqual(status, 0, err)
                self.assertEqual(out, data)
                head = self.client("s3").head_object(Bucket="bkt", Key="dir/f.txt")
                self.assertEqual(head["ETag"], md5_etag(data))

    def test_empty_puts_keep_the_connection_usable(self):
        # boto3 sends "Expect: 100-continue" with an empty body too; the next request on the
        # same connection must be answered, not misread until the client gives up.
        s3 = self.server.client("s3", read_timeout=5)
        for key, body in [("e1", b""), ("e2", b""), ("f", b"x"), ("e3", b"")]:
            with self.subTest(key):
                s3.put_object(Bucket="bkt", Key=key, Body=body)
                self.assertEqual(s3.get_object(Bucket="bkt", Key=key)["Body"].read(), body)

    def test_put_object_with_metadata_and_tags_then_head(self):
        data = b"0123456789"
        path = self.file_of("meta.txt", data)
        put = self.aws_json("s3api", "put-object", "--bucket", "bkt", "--key", "meta.txt",
                            "--body", path, "--metadata", "a=1", "--content-type", "text/plain",
                            "--tagging", "k=v&e")
        self.assertEqual(put["ETag"], md5_etag(data))
        self.assertEqual(put["ServerSideEncryption"], "AES256")
        head = self.aws_json("s3api", "head-object", "--bucket", "bkt", "--key", "meta.txt")
        self.assertEqual(head["Metadata"], {"a": "1"})
        self.assertEqual(head["ContentType"], "text/plain")
        self.assertEqual(head["ServerSideEncryption"], "AES256")
        self.assertEqual(head["ETag"], md5_etag(data))
        self.assertEqual(head["ContentLength"], 10)

        out = os.path.join(self.work, "range.out")
        ranged = self.aws_json("s3api", "get-object", "--bucket", "bkt", "--key", "meta.txt",
                               "--range", "bytes=2-4", out)
        self.assertEqual(ranged["ContentRange"], "bytes 2-4/10")
        self.assertFalse([name for name in ranged if name.startswith("Checksum")], ranged)
        with open(out, "rb") as got:
            self.assertEqual(got.read(), b"234")

        status, _, err = self.aws("s3api", "get-object", "--bucket", "bkt", "--key", "meta.txt",
                                  "--if-none-match", md5_etag(data), out)
        self.assertNotEqual(status, 0)
        self.assertIn("304", err)
        status, _, err = self.aws("s3api", "get-object", "--bucket", "bkt", "--key", "meta.txt",
                                  "--if-match", '"x"', out)
        self.assertNotEqual(status, 0)
        self.assertIn("PreconditionFailed", err)

    def test_conditional_put_delete_and_the_delete_marker_free_bucket(self):
        s3 = self.client("s3")
        s3.put_object(Bucket="bkt", Key="once", Body=b"1", IfNoneMatch="*")
        self.assertEqual(self.error_code(
            lambda: s3.put_object(Bucket="bkt", Key="once", Body=b"2", IfNoneMatch="*")),
            "PreconditionFailed")
        self.assertEqual(s3.get_object(Bucket="bkt", Key="once")["Body"].read(), b"1")
        blobs = len(self.blobs())
        deleted = s3.delete_object(Bucket="bkt", Key="once")
        self.assertEqual(deleted["ResponseMetadata"]["HTTPStatusCode"], 204)
        self.assertEqual(self.error_code(lambda: s3.get_object(Bucket="bkt", Key="once")),
                         "NoSuchKey")
        self.assertEqual(len(self.blobs()), blobs - 1)
        # Deleting what is not there succeeds too.
        self.assertEqual(s3.delete_object(Bucket="bkt", Key="once")
                         ["ResponseMetadata"]["HTTPStatusCode"], 204)

    def test_versioned_reads_and_delete_markers(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="versioned")
        status, _, body = self.signed(
            "PUT", "/versioned?versioning",
            body=b"<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>")
        if status == 501:
            self.skipTest("versioning configuration is not served by this build")
        self.assertEqual(status, 200, body)
        first = s3.put_object(Bucket="versioned", Key="k", Body=b"one")["VersionId"]
        marker = s3.delete_object(Bucket="versioned", Key="k")
        self.assertTrue(marker["DeleteMarker"])
        status, headers, _ = self.signed("GET", "/versioned/k")
        self.assertEqual((status, headers["x-amz-delete-marker"]), (404, "true"))
        self.assertEqual(headers["x-amz-version-id"], marker["VersionId"])
        old = s3.get_object(Bucket="versioned", Key="k", VersionId=first)
        self.assertEqual((old["Body"].read(), old["VersionId"]), (b"one", first))

    def test_presigned_urls_with_curl(self):
        data = b"presigned body"
        self.client("s3").put_object(Bucket="bkt", Key="shared key", Body=data)
        # The CLI presigns with Signature Version 4 when its configuration asks for it.
        config = self.file_of("cli.config", b"[default]\ns3 =\n  signature_version = s3v4\n")
        status, url, err = self.aws("s3", "presign", "s3://bkt/shared key", "--expires-in", "600",
                                    config=config)
        self.assertEqual(status, 0, err)
        self.assertEqual(self.curl(url.strip()), (200, data))

        # Signed ten minutes ago for five: expired without waiting.
        s3 = session().client(
            "s3", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=self.server.access_key,
            aws_secret_access_key=self.server.secret_key,
            config=botocore.config.Config(signature_version="s3v4",
                                          s3={"addressing_style": "path"}))
        then = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=10)
        with mock.patch.object(botocore.auth, "get_current_datetime", return_value=then):
            expired = s3.generate_presigned_url(
                "get_object", Params={"Bucket": "bkt", "Key": "shared key"}, ExpiresIn=300)
        status, body = self.curl(expired)
        self.assertEqual(status, 403)
        self.assertIn(b"<Code>RequestExpired</Code>", body)

        upload = self.file_of("upload.bin", os.urandom(70000))
        put_url = s3.generate_presigned_url("put_object",
                                            Params={"Bucket": "bkt", "Key": "uploaded"},
                                            ExpiresIn=600)
        status, body = self.curl("-X", "PUT", "--upload-file", upload, put_url)
        self.assertEqual(status, 200, body)
        with open(upload, "rb") as sent:
            expected = sent.read()
        got = s3.get_object(Bucket="bkt", Key="uploaded")
        self.assertEqual(got["Body"].read(), expected)
        self.assertEqual(got["ETag"], md5_etag(expected))

    def test_bad_uploads_are_refused_and_store_nothing(self):
        path = self.file_of("bad.txt", b"bad upload")
        customer_key = b"K" * 16 + os.urandom(15)  # 31 bytes: not an AES-256 key
        key_file = self.file_of("customer.key", customer_key)
        before = self.blobs()
        put = ["s3api", "put-object", "--bucket", "bkt", "--key", "bad", "--body", path]
        cases = [
            ("SSE-KMS without a key", ["--server-side-encryption", "aws:kms"],
             "Explicit local KMS key ID required"),
            ("SSE-C with a 31-byte key", ["--sse-customer-algorithm", "AES256",
                                          "--sse-customer-key", f"fileb://{key_file}"],
             "Invalid customer key or MD5"),
            ("public-read-write on an object", ["--acl", "public-read-write"], "InvalidArgument"),
            ("an e-mail grantee", ["--grant-read", "emailAddress=a@example.com"],
             "NotImplemented"),
            ("an unknown storage class", ["--storage-class", "GLACIER_DEEP"],
             "InvalidStorageClass"),
            ("REDUCED_REDUNDANCY", ["--storage-class", "REDUCED_REDUNDANCY"],
             "InvalidStorageClass"),
            ("Object Lock", ["--object-lock-mode", "GOVERNANCE",
                             "--object-lock-retain-until-date", "2030-01-01T00:00:00Z"],
             "InvalidRequest"),
            ("11 tags", ["--tagging", "&".join(f"k{i}=v" for i in range(11))], "InvalidTag"),
            ("wrong Content-MD5", ["--content-md5", base64.b64encode(b"0" * 16).decode()],
             "BadDigest"),
        ]
        for label, extra, code in cases:
            with self.subTest(label):
                status, _, err = self.aws(*put, *extra)
                self.assertNotEqual(status, 0)
                self.assertIn(code, err)
        with self.subTest("1025-byte key"):
            self.assertEqual(self.error_code(lambda: self.client("s3").put_object(
                Bucket="bkt", Key="k" * 1025, Body=b"x")), "KeyTooLongError")
        with self.subTest("CRC-32C"):
            status, _, body = self.signed("PUT", "/bkt/bad", body=b"abc",
                                          headers={"x-amz-checksum-crc32c": "AAAAAA=="})
            self.assertEqual(status, 501, body)
            self.assertIn(b"<Code>NotImplemented</Code>", body)
        self.assertEqual(self.error_code(
            lambda: self.client("s3").head_object(Bucket="bkt", Key="bad")), "404")
        self.assertEqual(self.blobs(), before)
        # The customer key reached no file of the server, neither raw nor as it was sent.
        for folder, _, files in os.walk(self.data_dir()):
            for name in files:
                with open(os.path.join(folder, name), "rb") as stored:
                    content = stored.read()
                self.assertNotIn(customer_key, content, name)
                self.assertNotIn(base64.b64encode(customer_key), content, name)

    def test_dispatch_of_operations_not_served_yet(self):
        self.client("s3").put_object(Bucket="bkt", Key="here", Body=b"x")
        for label, method, path, headers, body in [
            ("restore", "POST", "/bkt/here?restore", {}, b"<RestoreRequest/>"),
        ]:
            with self.subTest(label):
                status, _, body = self.signed(method, path, body=body, headers=headers)
                self.assertEqual(status, 501, body)


READ_ONLY = {"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": "s3:GetObject", "Resource": "arn:aws:s3:::bkt/*"}]}


class UserObjectsTest(ObjectServer, unittest.TestCase):
    with_user = True

    def test_a_reader_reads_and_cannot_write(self):
        self.client("s3").create_bucket(Bucket="bkt")
        self.client("s3").put_object(Bucket="bkt", Key="doc", Body=b"readable")
        self.client("iam").put_user_policy(UserName="ursula", PolicyName="read",
                                           PolicyDocument=json.dumps(READ_ONLY))
        s3 = self.client("s3", caller=self.user)
        self.assertEqual(s3.get_object(Bucket="bkt", Key="doc")["Body"].read(), b"readable")
        self.assertEqual(self.error_code(
            lambda: s3.put_object(Bucket="bkt", Key="doc", Body=b"changed")), "AccessDenied")
        self.assertEqual(self.error_code(
            lambda: s3.delete_object(Bucket="bkt", Key="doc")), "AccessDenied")
        status, _, err = self.aws("s3", "cp", "s3://bkt/doc", os.devnull, caller=self.user)
        self.assertEqual(status, 0, err)
        self.assertEqual(self.client("s3").get_object(Bucket="bkt", Key="doc")["Body"].read(),
                         b"readable")


class KilledWriterTest(ObjectServer, unittest.TestCase):
    """PUTs in a loop while the server is SIGKILLed; after the restart every acknowledged
    object reads back with its ETag and nothing half-written shows."""

    def test_acknowledged_puts_survive_a_kill(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="bkt")
        acknowledged = {}
        in_flight = {}
        enough = threading.Event()

        def writer():
            for i in range(400):
                key, body = f"k{i:04d}", os.urandom(1000 + i * 97)
                in_flight[key] = body
                try:
                    etag = s3.put_object(Bucket="bkt", Key=key, Body=body)["ETag"]
                except (botocore.exceptions.BotoCoreError, botocore.exceptions.ClientError):
                    return
                acknowledged[key] = etag
                if len(acknowledged) == 40:
                    enough.set()

        thread = threading.Thread(target=writer)
        thread.start()
        self.assertTrue(enough.wait(120), "40 PUTs were not acknowledged")
        self.server.process.send_signal(signal.SIGKILL)
        self.server.process.wait()
        thread.join(120)
        self.assertFalse(thread.is_alive())
        self.server.start()

        s3 = self.client("s3")
        for key, etag in acknowledged.items():
            got = s3.get_object(Bucket="bkt", Key=key)
            self.assertEqual(got["ETag"], etag, key)
            self.assertEqual(md5_etag(got["Body"].read()), etag, key)
        for key, body in in_flight.items():
            if key in acknowledged:
                continue
            try:
                got = s3.get_object(Bucket="bkt", Key=key)
            except botocore.exceptions.ClientError as error:
                self.assertEqual(error.response["Error"]["Code"], "NoSuchKey")
                continue
            # Committed just before the kill, without its reply: whole, never partial.
            self.assertEqual(got["Body"].read(), body, key)


if __name__ == "__main__":
    unittest.main()
