"""S3 server-side encryption end to end with the AWS CLI and boto3: objects under customer keys
(SSE-C) put, read whole and by range, refused without their key or with another, copied into
SSE-S3 and moved by `aws s3 cp`; objects under KMS keys (SSE-KMS and dual-layer) whose reads KMS
decides for the caller; a bucket's default encryption; a 20 MiB SSE-KMS object read back by
`aws s3 cp` in ranges; bad encryption headers refused with nothing stored; and, after all of it,
no customer key in any file of the server or its log. A second server is killed while SSE-KMS
PUTs run: every acknowledged object decrypts after the restart.

Requests a client would refuse to send are signed with botocore's S3SigV4Auth and sent raw.
"""

import base64
import hashlib
import json
import os
import shutil
import tempfile
import unittest

from harness import Server, class_server, kill_during_writes, plant
from test_authorization import iam_settings
from test_kms import refusal
from test_s3_objects import ObjectServer

# Thirty-two ASCII characters: an AES-256 key as the CLI takes it on its command line.
CUSTOMER_KEY = "0123456789abcdef0123456789abcdef"
OTHER_KEY = "fedcba9876543210fedcba9876543210"
ALLOW_S3 = {"Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": "s3:*", "Resource": "*"}]}


def md5_b64(data):
    return base64.b64encode(hashlib.md5(data).digest()).decode()


def customer_headers(key, prefix="x-amz-server-side-encryption-customer-"):
    return {prefix + "algorithm": "AES256",
            prefix + "key": base64.b64encode(key).decode(),
            prefix + "key-md5": md5_b64(key)}


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class EncryptionTest(ObjectServer, unittest.TestCase):
    with_user = True

    @classmethod
    def setUpClass(cls):
        # As BucketServer does, with the debug log on: no key may reach even that.
        with class_server(cls, "quoravin-s3-sse-", iam=iam_settings("all")) as data_dir:
            cls.server.env["SPDLOG_LEVEL"] = "quoravin=debug"
            cls.server.start().stop()
            cls.user = plant("user", data_dir, "ursula")
            cls.server.start()
        cls.work = tempfile.mkdtemp(prefix="quoravin-s3-sse-files-")
        s3 = cls.server.client("s3")
        s3.create_bucket(Bucket="sse")
        cls.key_arn = cls.server.client("kms").create_key()["KeyMetadata"]["Arn"]

    @classmethod
    def tearDownClass(cls):
        # Everything the customer keys touched is over: they are nowhere the server wrote.
        try:
            cls.check_no_customer_key()
        finally:
            shutil.rmtree(cls.work, ignore_errors=True)
            super().tearDownClass()

    @classmethod
    def check_no_customer_key(cls):
        forms = []
        for key in (CUSTOMER_KEY, OTHER_KEY):
            forms += [key.encode(), base64.b64encode(key.encode())]
        for folder, _, files in os.walk(cls.temp):
            for name in files:
                with open(os.path.join(folder, name), "rb") as stored:
                    content = stored.read()
                for form in forms:
                    if form in content:
                        raise AssertionError(f"a customer key is in {name}")
        log = cls.server.output().encode()
        for form in forms:
            if form in log:
                raise AssertionError("a customer key is in the server's log")

    def file_of(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def test_sse_c_put_ranges_refusals_copy_and_cp(self):
        body = os.urandom(150000)
        path = self.file_of("sse-c.bin", body)
        sse_c = ["--sse-customer-algorithm", "AES256", "--sse-customer-key", CUSTOMER_KEY]
        put = self.aws_json("s3api", "put-object", "--bucket", "sse", "--key", "secret",
                            "--body", path, *sse_c)
        self.assertEqual(put["SSECustomerKeyMD5"], md5_b64(CUSTOMER_KEY.encode()))
        out = os.path.join(self.work, "range.out")
        ranged = self.aws_json("s3api", "get-object", "--bucket", "sse", "--key", "secret",
                               "--range", "bytes=0-9", *sse_c, out)
        self.assertEqual(ranged["ContentRange"], f"bytes 0-9/{len(body)}")
        self.assertEqual(ranged["ContentLength"], 10)
        self.assertEqual(ranged["SSECustomerKeyMD5"], md5_b64(CUSTOMER_KEY.encode()))
        with open(out, "rb") as got:
            self.assertEqual(got.read(), body[:10])

        s3 = self.client("s3")
        whole = s3.get_object(Bucket="sse", Key="secret", SSECustomerAlgorithm="AES256",
                              SSECustomerKey=CUSTOMER_KEY)
        self.assertEqual(whole["Body"].read(), body)
        # A range across the first block boundary.
        across = s3.get_object(Bucket="sse", Key="secret", Range="bytes=65530-65545",
                               SSECustomerAlgorithm="AES256", SSECustomerKey=CUSTOMER_KEY)
        self.assertEqual(across["Body"].read(), body[65530:65546])
        head = s3.head_object(Bucket="sse", Key="secret", SSECustomerAlgorithm="AES256",
                              SSECustomerKey=CUSTOMER_KEY)
        self.assertEqual(head["ContentLength"], len(body))
        self.assertEqual(head["SSECustomerAlgorithm"], "AES256")
        self.assertNotIn("ServerSideEncryption", head)
        self.assertEqual(refusal(self, lambda: s3.get_object(Bucket="sse", Key="secret")),
                         (400, "InvalidRequest", "SSE-C requires AES256"))
        self.assertEqual(refusal(self, lambda: s3.get_object(
            Bucket="sse", Key="secret", SSECustomerAlgorithm="AES256",
            SSECustomerKey=OTHER_KEY)), (403, "AccessDenied", "Incorrect customer key"))
        self.assertEqual(refusal(self, lambda: s3.head_object(Bucket="sse", Key="secret"))[0],
                         400)
        # Its attributes too are the key holder's to see.
        self.assertEqual(refusal(self, lambda: s3.get_object_attributes(
            Bucket="sse", Key="secret", ObjectAttributes=["ObjectSize"])),
            (400, "InvalidRequest", "SSE-C requires AES256"))
        # botocore encodes the key of this operation only when it is told to.
        self.assertEqual(s3.get_object_attributes(
            Bucket="sse", Key="secret", ObjectAttributes=["ObjectSize"],
            SSECustomerAlgorithm="AES256",
            SSECustomerKey=base64.b64encode(CUSTOMER_KEY.encode()).decode(),
            SSECustomerKeyMD5=md5_b64(CUSTOMER_KEY.encode()))["ObjectSize"], len(body))

        # Copied from its customer key into SSE-S3: readable without any key.
        self.aws_json("s3api", "copy-object", "--bucket", "sse", "--key", "opened",
                      "--copy-source", "sse/secret",
                      "--copy-source-sse-customer-algorithm", "AES256",
                      "--copy-source-sse-customer-key", CUSTOMER_KEY,
                      "--server-side-encryption", "AES256")
        opened = s3.get_object(Bucket="sse", Key="opened")
        self.assertEqual(opened["ServerSideEncryption"], "AES256")
        self.assertEqual(opened["Body"].read(), body)
        # Without the source's key the copy is refused.
        self.assertEqual(refusal(self, lambda: s3.copy_object(
            Bucket="sse", Key="again", CopySource="sse/secret"))[:2], (400, "InvalidRequest"))

        # `aws s3 cp` both ways under the customer key.
        status, _, err = self.aws("s3", "cp", path, "s3://sse/by-cp", "--sse-c", "AES256",
                                  "--sse-c-key", CUSTOMER_KEY)
        self.assertEqual(status, 0, err)
        back = os.path.join(self.work, "back.bin")
        status, _, err = self.aws("s3", "cp", "s3://sse/by-cp", back, "--sse-c", "AES256",
                                  "--sse-c-key", CUSTOMER_KEY)
        self.assertEqual(status, 0, err)
        with open(back, "rb") as got:
            self.assertEqual(got.read(), body)
        status, _, err = self.aws("s3", "cp", "s3://sse/by-cp", back)
        self.assertNotEqual(status, 0)

    def test_sse_kms_dual_layer_and_a_reader_kms_refuses(self):
        data = os.urandom(100000)
        path = self.file_of("kms.bin", data)
        arn = self.aws_json("kms", "create-key")["KeyMetadata"]["Arn"]
        for mode, key in (("aws:kms", "kms"), ("aws:kms:dsse", "dsse")):
            with self.subTest(mode):
                put = self.aws_json("s3api", "put-object", "--bucket", "sse", "--key", key,
                                    "--body", path, "--server-side-encryption", mode,
                                    "--ssekms-key-id", arn)
                self.assertEqual((put["ServerSideEncryption"], put["SSEKMSKeyId"]), (mode, arn))
                head = self.aws_json("s3api", "head-object", "--bucket", "sse", "--key", key)
                self.assertEqual((head["ServerSideEncryption"], head["SSEKMSKeyId"]), (mode, arn))
                got = self.client("s3").get_object(Bucket="sse", Key=key, Range="bytes=0-9")
                self.assertEqual(got["ContentRange"], "bytes 0-9/100000")
                self.assertEqual(got["Body"].read(), data[:10])

        # Ursula may read any object as far as S3 goes, but no policy gives her kms:Decrypt.
        self.client("iam").put_user_policy(UserName="ursula", PolicyName="s3",
                                           PolicyDocument=json.dumps(ALLOW_S3))
        reader = self.client("s3", caller=self.user)
        reader.put_object(Bucket="sse", Key="plain", Body=b"plain")
        self.assertEqual(reader.get_object(Bucket="sse", Key="plain")["Body"].read(), b"plain")
        for key in ("kms", "dsse"):
            self.assertEqual(refusal(self, lambda: reader.get_object(Bucket="sse", Key=key)),
                             (403, "AccessDeniedException", "KMS access denied"))
        # Nor kms:GenerateDataKey: her SSE-KMS write stores nothing.
        self.assertEqual(refusal(self, lambda: reader.put_object(
            Bucket="sse", Key="hers", Body=b"x", ServerSideEncryption="aws:kms",
            SSEKMSKeyId=arn)), (403, "AccessDeniedException", "KMS access denied"))
        self.assertEqual(refusal(self, lambda: reader.head_object(Bucket="sse", Key="hers"))[0],
                         404)

    def test_bucket_default_encryption(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="by-default")
        status, _, err = self.aws(
            "s3api", "put-bucket-encryption", "--bucket", "by-default",
            "--server-side-encryption-configuration", json.dumps({"Rules": [{
                "ApplyServerSideEncryptionByDefault": {
                    "SSEAlgorithm": "aws:kms", "KMSMasterKeyID": self.key_arn}}]}))
        self.assertEqual(status, 0, err)
        rule = self.aws_json("s3api", "get-bucket-encryption", "--bucket", "by-default")[
            "ServerSideEncryptionConfiguration"]["Rules"][0]["ApplyServerSideEncryptionByDefault"]
        self.assertEqual(rule, {"SSEAlgorithm": "aws:kms", "KMSMasterKeyID": self.key_arn})
        put = s3.put_object(Bucket="by-default", Key="k", Body=b"defaulted")
        self.assertEqual((put["ServerSideEncryption"], put["SSEKMSKeyId"]),
                         ("aws:kms", self.key_arn))
        got = s3.get_object(Bucket="by-default", Key="k")
        self.assertEqual((got["ServerSideEncryption"], got["Body"].read()),
                         ("aws:kms", b"defaulted"))

        # Refused documents leave the default as it was.
        for label, configuration, expected in [
            ("a bucket key", {"Rules": [{"ApplyServerSideEncryptionByDefault": {
                "SSEAlgorithm": "AES256"}, "BucketKeyEnabled": True}]},
             (501, "NotImplemented", "S3 Bucket Keys unsupported")),
            ("KMS without a key", {"Rules": [{"ApplyServerSideEncryptionByDefault": {
                "SSEAlgorithm": "aws:kms"}}]},
             (400, "InvalidRequest", "Local KMS key ID required")),
        ]:
            with self.subTest(label):
                self.assertEqual(refusal(self, lambda: s3.put_bucket_encryption(
                    Bucket="by-default", ServerSideEncryptionConfiguration=configuration)),
                    expected)
        self.assertEqual(s3.put_object(Bucket="by-default", Key="k2", Body=b"x")
                         ["ServerSideEncryption"], "aws:kms")
        # Uploads in parts take no KMS protection, nor one that a default would give them.
        self.assertEqual(refusal(self, lambda: s3.create_multipart_upload(
            Bucket="by-default", Key="parts")),
            (501, "NotImplemented", "SSE-C/KMS multipart variants unavailable"))

        status, _, err = self.aws("s3api", "delete-bucket-encryption", "--bucket", "by-default")
        self.assertEqual(status, 0, err)
        rule = s3.get_bucket_encryption(Bucket="by-default")["ServerSideEncryptionConfiguration"][
            "Rules"][0]["ApplyServerSideEncryptionByDefault"]
        self.assertEqual(rule["SSEAlgorithm"], "AES256")
        put = s3.put_object(Bucket="by-default", Key="k3", Body=b"x")
        self.assertEqual(put["ServerSideEncryption"], "AES256")
        self.assertNotIn("SSEKMSKeyId", put)

    def test_a_20_mib_sse_kms_object_streams_back_through_cp(self):
        data = os.urandom(20 * 1024 * 1024)
        path = self.file_of("big.bin", data)
        # One streamed PUT: `aws s3 cp` would upload in parts, which SSE-KMS does not take.
        self.aws_json("s3api", "put-object", "--bucket", "sse", "--key", "big", "--body", path,
                      "--server-side-encryption", "aws:kms", "--ssekms-key-id", self.key_arn)
        back = os.path.join(self.work, "big.back")
        status, _, err = self.aws("s3", "cp", "s3://sse/big", back)
        self.assertEqual(status, 0, err)
        with open(back, "rb") as got:
            self.assertTrue(got.read() == data, "the 20 MiB object came back changed")

    def test_bad_encryption_headers_are_refused_and_store_nothing(self):
        before = self.blobs()
        short = os.urandom(31)
        cases = [
            ("a 31-byte customer key", customer_headers(short),
             400, "Invalid customer key or MD5"),
            ("an unknown encryption header", {"x-amz-server-side-encryption-foo": "1"},
             501, "Encryption header unsupported"),
            ("a bucket key", {"x-amz-server-side-encryption": "aws:kms",
                              "x-amz-server-side-encryption-aws-kms-key-id": self.key_arn,
                              "x-amz-server-side-encryption-bucket-key-enabled": "true"},
             501, "S3 Bucket Keys are not supported"),
            ("a KMS key with AES256", {"x-amz-server-side-encryption": "AES256",
                                        "x-amz-server-side-encryption-aws-kms-key-id":
                                            self.key_arn},
             400, "KMS headers require KMS encryption"),
            ("KMS without a key", {"x-amz-server-side-encryption": "aws:kms"},
             400, "Explicit local KMS key ID required"),
            ("a context that is no JSON object",
             {"x-amz-server-side-encryption": "aws:kms",
              "x-amz-server-side-encryption-aws-kms-key-id": self.key_arn,
              "x-amz-server-side-encryption-context": base64.b64encode(b"[1]").decode()},
             400, "Invalid encryption context"),
        ]
        for label, headers, status, message in cases:
            with self.subTest(label):
                got, _, body = self.signed("PUT", "/sse/refused", body=b"refused body",
                                           headers=headers)
                self.assertEqual(got, status, body)
                self.assertIn(f"<Message>{message}</Message>".encode(), body)
        self.assertEqual(self.error_code(
            lambda: self.client("s3").head_object(Bucket="sse", Key="refused")), "404")
        self.assertEqual(self.blobs(), before)
        self.assertNotIn(base64.b64encode(short), self.server.output().encode())

        self.client("s3").put_object(Bucket="sse", Key="readable", Body=b"x")
        got, _, body = self.signed("GET", "/sse/readable",
                                   headers={"x-amz-server-side-encryption": "AES256"})
        self.assertEqual(got, 400, body)
        self.assertIn(b"<Message>Only SSE-C encryption headers apply to object reads</Message>",
                      body)


class KilledKmsWriterTest(unittest.TestCase):
    """SSE-KMS PUTs from several writers while the server is SIGKILLed; after the restart every
    acknowledged object decrypts to the bytes that were sent."""

    def test_acknowledged_sse_kms_objects_decrypt_after_a_kill(self):
        with Server() as server:
            server.client("s3").create_bucket(Bucket="kms")
            arn = server.client("kms").create_key()["KeyMetadata"]["Arn"]
            bodies = {}

            def write(client, name):
                body = hashlib.sha256(name.encode()).digest() * (100 + len(name) * 300)
                bodies[name] = body
                client.put_object(Bucket="kms", Key=name, Body=body,
                                  ServerSideEncryption="aws:kms", SSEKMSKeyId=arn)
                return body

            acknowledged = kill_during_writes(server, "s3", write, writers=4, per_writer=200,
                                              kill_after=40)
            s3 = server.client("s3")
            for name, body in acknowledged.items():
                got = s3.get_object(Bucket="kms", Key=name)
                self.assertEqual(got["ServerSideEncryption"], "aws:kms", name)
                self.assertTrue(got["Body"].read() == body, name)


if __name__ == "__main__":
    unittest.main()
