"""S3 multipart uploads end to end under enforcement "all": the AWS CLI and boto3 move large
files through multipart uploads with the CRC32 checksums they negotiate, copy through
UploadPartCopy, negotiate CRC64NVME and SHA256 checksums, list uploads and parts with their
paginators and abort; bad input is refused and leaves uploads and parts as they were; a user
without read access to a copy source is refused; uploads survive a SIGKILL part by part, and a
completion interrupted by one leaves either the object or the intact upload.

Requests a client would refuse to send are signed with botocore's S3SigV4Auth and sent raw.
"""

import base64
import hashlib
import json
import os
import random
import shutil
import signal
import threading
import time
import unittest
import zlib
from xml.etree import ElementTree

import boto3.s3.transfer
import botocore.config
import botocore.exceptions

from harness import REGIONS, session
from test_s3_objects import ObjectServer

MiB = 1024 * 1024


def _crc64_table():
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x9A6C9329AC4BC9B5 if crc & 1 else crc >> 1
        table.append(crc)
    return table


CRC64_TABLE = _crc64_table()


def crc64nvme(data):
    """CRC-64/NVME as S3 carries it: base64 of the value, most significant byte first."""
    crc = 0xFFFFFFFFFFFFFFFF
    table = CRC64_TABLE
    for byte in data:
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8)
    return base64.b64encode((crc ^ 0xFFFFFFFFFFFFFFFF).to_bytes(8, "big")).decode()


def crc32(data):
    return base64.b64encode(zlib.crc32(data).to_bytes(4, "big")).decode()


def xml_text(body, name):
    """The text of the first element named `name` (any namespace), or None."""
    for element in ElementTree.fromstring(body).iter():
        if element.tag.rsplit("}", 1)[-1] == name:
            return element.text
    return None


def completion(parts):
    """A CompleteMultipartUpload document of (number, etag, extra elements) triples."""
    inner = "".join(f"<Part><PartNumber>{number}</PartNumber><ETag>{etag}</ETag>{extra}</Part>"
                    for number, etag, extra in parts)
    return f"<CompleteMultipartUpload>{inner}</CompleteMultipartUpload>".encode()


class MultipartServer(ObjectServer):

    def setUp(self):
        self.work = os.path.join(self.temp, "work-" + self.id().rsplit(".", 1)[-1])
        os.makedirs(self.work, exist_ok=True)
        self.addCleanup(shutil.rmtree, self.work, True)

    def file_of(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def bucket(self, name):
        try:
            self.client("s3").create_bucket(Bucket=name)
        except botocore.exceptions.ClientError as error:
            if error.response["Error"]["Code"] != "BucketAlreadyOwnedByYou":
                raise
        return name

    def parts_of(self, bucket, key, upload_id):
        return self.client("s3").list_parts(Bucket=bucket, Key=key,
                                            UploadId=upload_id).get("Parts", [])


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class ClientTransfersTest(MultipartServer, unittest.TestCase):

    def test_cli_copies_a_large_file_both_ways_and_within_the_bucket(self):
        self.bucket("mp-cli")
        data = os.urandom(50 * MiB)
        source = self.file_of("big50", data)
        status, _, err = self.aws("s3", "cp", source, "s3://mp-cli/")
        self.assertEqual(status, 0, err)
        status, out, err = self.aws("s3api", "head-object", "--bucket", "mp-cli", "--key", "big50",
                                    "--checksum-mode", "ENABLED")
        self.assertEqual(status, 0, err)
        head = json.loads(out)
        self.assertTrue(head["ETag"].endswith('-7"'), head)
        self.assertTrue(head["ChecksumCRC32"].endswith("-7"), head)
        self.assertEqual(head["ChecksumType"], "COMPOSITE")
        self.assertEqual(head["ContentLength"], len(data))

        target = os.path.join(self.work, "y")
        status, _, err = self.aws("s3", "cp", "s3://mp-cli/big50", target)
        self.assertEqual(status, 0, err)
        with open(target, "rb") as got:
            self.assertEqual(hashlib.md5(got.read()).digest(), hashlib.md5(data).digest())

        status, _, err = self.aws("s3", "cp", "s3://mp-cli/big50", "s3://mp-cli/copy50")
        self.assertEqual(status, 0, err)
        copied = self.client("s3").get_object(Bucket="mp-cli", Key="copy50")
        self.assertTrue(copied["ETag"].endswith('-7"'), copied["ETag"])
        self.assertEqual(hashlib.md5(copied["Body"].read()).digest(),
                         hashlib.md5(data).digest())
        self.assertEqual(self.client("s3").list_multipart_uploads(Bucket="mp-cli").get("Uploads", []),
                         [])

    def test_boto3_transfers_with_ten_threads(self):
        self.bucket("mp-boto")
        data = os.urandom(64 * MiB)
        source = self.file_of("big64", data)
        config = boto3.s3.transfer.TransferConfig(multipart_threshold=5 * MiB,
                                                  multipart_chunksize=5 * MiB,
                                                  max_concurrency=10)
        s3 = self.client("s3")
        s3.upload_file(source, "mp-boto", "big64", Config=config)
        self.assertTrue(s3.head_object(Bucket="mp-boto", Key="big64")["ETag"].endswith('-13"'))
        target = os.path.join(self.work, "back64")
        s3.download_file("mp-boto", "big64", target, Config=config)
        with open(target, "rb") as got:
            self.assertEqual(got.read(), data)

    def test_negotiated_crc64nvme_and_sha256(self):
        s3 = self.client("s3")
        self.bucket("mp-sums")
        first, second = os.urandom(5 * MiB), os.urandom(1000)
        created = s3.create_multipart_upload(Bucket="mp-sums", Key="full", ChecksumAlgorithm="CRC64NVME")
        self.assertEqual(created["ChecksumType"], "FULL_OBJECT")
        upload_id = created["UploadId"]
        parts = []
        for number, body in ((1, first), (2, second)):
            value = crc64nvme(body)
            sent = s3.upload_part(Bucket="mp-sums", Key="full", UploadId=upload_id, PartNumber=number,
                                  Body=body, ChecksumCRC64NVME=value)
            self.assertEqual(sent["ChecksumCRC64NVME"], value)
            parts.append({"PartNumber": number, "ETag": sent["ETag"], "ChecksumCRC64NVME": value})
        done = s3.complete_multipart_upload(Bucket="mp-sums", Key="full", UploadId=upload_id,
                                            MultipartUpload={"Parts": parts})
        self.assertEqual(done["ChecksumType"], "FULL_OBJECT")
        self.assertEqual(len(done["ChecksumCRC64NVME"]), 12)
        self.assertEqual(done["ChecksumCRC64NVME"], crc64nvme(first + second))

        created = s3.create_multipart_upload(Bucket="mp-sums", Key="sha", ChecksumAlgorithm="SHA256")
        self.assertEqual(created["ChecksumType"], "COMPOSITE")
        sent = s3.upload_part(Bucket="mp-sums", Key="sha", UploadId=created["UploadId"], PartNumber=1,
                              Body=b"only part", ChecksumAlgorithm="SHA256")
        done = s3.complete_multipart_upload(
            Bucket="mp-sums", Key="sha", UploadId=created["UploadId"],
            MultipartUpload={"Parts": [{"PartNumber": 1, "ETag": sent["ETag"],
                                        "ChecksumSHA256": sent["ChecksumSHA256"]}]})
        self.assertEqual(done["ChecksumType"], "COMPOSITE")
        self.assertTrue(done["ChecksumSHA256"].endswith("-1"), done)
        self.assertEqual(s3.get_object(Bucket="mp-sums", Key="sha")["Body"].read(), b"only part")


class ListingsTest(MultipartServer, unittest.TestCase):

    def test_paginators_prefixes_and_abort(self):
        s3 = self.client("s3")
        self.bucket("mp-list")
        ids = [s3.create_multipart_upload(Bucket="mp-list", Key=key, ChecksumAlgorithm="CRC32")["UploadId"]
               for key in ("docs/b", "docs/a", "docs/b")]
        paginator = s3.get_paginator("list_multipart_uploads")
        seen = [(upload["Key"], upload["Initiated"], upload["UploadId"])
                for page in paginator.paginate(Bucket="mp-list", PaginationConfig={"PageSize": 1})
                for upload in page.get("Uploads", [])]
        self.assertEqual(len(seen), 3)
        self.assertEqual(sorted(seen), seen)
        self.assertEqual(sorted(entry[2] for entry in seen), sorted(ids))

        grouped = s3.list_multipart_uploads(Bucket="mp-list", Delimiter="/")
        self.assertEqual(grouped["CommonPrefixes"], [{"Prefix": "docs/"}])
        self.assertNotIn("Uploads", grouped)
        status, out, err = self.aws("s3api", "list-multipart-uploads", "--bucket", "mp-list",
                                    "--prefix", "docs/a")
        self.assertEqual(status, 0, err)
        self.assertEqual([u["UploadId"] for u in json.loads(out)["Uploads"]], [ids[1]])

        sent = {}
        for number in (1, 2, 3):
            body = f"part {number}".encode()
            reply = s3.upload_part(Bucket="mp-list", Key="docs/a", UploadId=ids[1], PartNumber=number,
                                   Body=body, ChecksumAlgorithm="CRC32")
            sent[number] = (reply["ETag"], crc32(body))
        listed = [part for page in s3.get_paginator("list_parts").paginate(
                      Bucket="mp-list", Key="docs/a", UploadId=ids[1], PaginationConfig={"PageSize": 1})
                  for part in page.get("Parts", [])]
        self.assertEqual([(p["PartNumber"], (p["ETag"], p["ChecksumCRC32"])) for p in listed],
                         sorted(sent.items()))

        aborted = s3.abort_multipart_upload(Bucket="mp-list", Key="docs/a", UploadId=ids[1])
        self.assertEqual(aborted["ResponseMetadata"]["HTTPStatusCode"], 204)
        self.assertEqual(self.error_code(lambda: self.parts_of("mp-list", "docs/a", ids[1])),
                         "NoSuchUpload")


class LocationTest(MultipartServer, unittest.TestCase):

    def test_completion_answers_the_objects_url_in_the_requests_addressing_style(self):
        self.bucket("mp-where")
        port = self.server.port
        virtual = session().client(
            "s3", region_name=REGIONS[0], endpoint_url=f"http://s3.localhost:{port}",
            aws_access_key_id=self.server.access_key,
            aws_secret_access_key=self.server.secret_key,
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                          proxies={"http": self.server.endpoint},
                                          s3={"addressing_style": "virtual"}))
        cases = [
            ("path style", self.client("s3"), "dir one/my+file.txt",
             f"{self.server.endpoint}/mp-where/dir%20one%2Fmy%2Bfile.txt"),
            ("virtual-hosted", virtual, "dir one/my+file.txt",
             f"http://mp-where.s3.localhost:{port}/dir%20one%2Fmy%2Bfile.txt"),
            ("virtual-hosted plain key", virtual, "plain-key_1.~",
             f"http://mp-where.s3.localhost:{port}/plain-key_1.~"),
        ]
        for label, s3, key, expected in cases:
            with self.subTest(label):
                upload = s3.create_multipart_upload(Bucket="mp-where", Key=key)["UploadId"]
                etag = s3.upload_part(Bucket="mp-where", Key=key, UploadId=upload, PartNumber=1,
                                      Body=b"part")["ETag"]
                done = s3.complete_multipart_upload(
                    Bucket="mp-where", Key=key, UploadId=upload,
                    MultipartUpload={"Parts": [{"ETag": etag, "PartNumber": 1}]})
                self.assertEqual((done["Location"], done["Key"]), (expected, key))


class BadInputTest(MultipartServer, unittest.TestCase):

    def test_refusals_leave_uploads_and_parts_unchanged(self):
        s3 = self.client("s3")
        self.bucket("mp-bad")
        s3.put_object(Bucket="mp-bad", Key="k", Body=b"existing")
        upload_id = s3.create_multipart_upload(Bucket="mp-bad", Key="k")["UploadId"]
        small = s3.upload_part(Bucket="mp-bad", Key="k", UploadId=upload_id, PartNumber=1,
                               Body=b"small")["ETag"]
        big = s3.upload_part(Bucket="mp-bad", Key="k", UploadId=upload_id, PartNumber=2,
                             Body=b"b" * (5 * MiB))["ETag"]
        crc_id = s3.create_multipart_upload(Bucket="mp-bad", Key="c",
                                            ChecksumAlgorithm="CRC32")["UploadId"]
        crc_part = s3.upload_part(Bucket="mp-bad", Key="c", UploadId=crc_id, PartNumber=1,
                                  Body=b"crc", ChecksumAlgorithm="CRC32")
        base = f"/mp-bad/k?uploadId={upload_id}"
        crc_base = f"/mp-bad/c?uploadId={crc_id}"
        cases = [
            ("part 0", "PUT", base + "&partNumber=0", b"x", {}, 400, "Invalid part number"),
            ("part 10001", "PUT", base + "&partNumber=10001", b"x", {}, 400,
             "Invalid part number"),
            ("part abc", "PUT", base + "&partNumber=abc", b"x", {}, 400,
             "Invalid multipart argument"),
            ("small non-final part", "POST", base, completion([(1, small, ""), (2, big, "")]), {},
             400, "EntityTooSmall"),
            ("out of order", "POST", base, completion([(2, big, ""), (1, small, "")]), {}, 400,
             "InvalidPartOrder"),
            ("wrong ETag", "POST", base, completion([(2, '"' + "0" * 32 + '"', "")]), {}, 400,
             "InvalidPart"),
            ("type without algorithm", "POST", "/mp-bad/k?uploads", b"",
             {"x-amz-checksum-type": "COMPOSITE"}, 400, "Invalid multipart argument"),
            ("CRC32C", "POST", "/mp-bad/k?uploads", b"", {"x-amz-checksum-algorithm": "CRC32C"}, 501,
             "Checksum algorithm is not supported"),
            ("SHA256 FULL_OBJECT", "POST", "/mp-bad/k?uploads", b"",
             {"x-amz-checksum-algorithm": "SHA256", "x-amz-checksum-type": "FULL_OBJECT"}, 400,
             "Invalid checksum type for algorithm"),
            ("object size", "POST", base, completion([(2, big, "")]),
             {"x-amz-mp-object-size": str(5 * MiB)}, 501, "NotImplemented"),
            ("CRC32C element", "POST", base,
             completion([(2, big, "<ChecksumCRC32C>AAAAAA==</ChecksumCRC32C>")]), {}, 501,
             "NotImplemented"),
            ("another checksum on a part", "PUT", crc_base + "&partNumber=2", b"two",
             {"x-amz-checksum-sha256": base64.b64encode(hashlib.sha256(b"two").digest()).decode()},
             400, "Invalid multipart argument"),
            ("If-None-Match on an existing key", "POST", base, completion([(2, big, "")]),
             {"If-None-Match": "*"}, 412, "PreconditionFailed"),
        ]
        for label, method, path, body, headers, status, text in cases:
            with self.subTest(label):
                got, _, reply = self.signed(method, path, body=body, headers=headers)
                self.assertEqual(got, status, reply)
                self.assertIn(text.encode(), reply)
        self.assertEqual([(p["PartNumber"], p["ETag"]) for p in self.parts_of("mp-bad", "k", upload_id)],
                         [(1, small), (2, big)])
        self.assertEqual([p["PartNumber"] for p in self.parts_of("mp-bad", "c", crc_id)], [1])
        self.assertEqual(s3.get_object(Bucket="mp-bad", Key="k")["Body"].read(), b"existing")
        self.assertEqual(len(s3.list_multipart_uploads(Bucket="mp-bad")["Uploads"]), 2)

        # The corrected request completes; then the upload is gone.
        s3.complete_multipart_upload(
            Bucket="mp-bad", Key="c", UploadId=crc_id,
            MultipartUpload={"Parts": [{"PartNumber": 1, "ETag": crc_part["ETag"],
                                        "ChecksumCRC32": crc_part["ChecksumCRC32"]}]})
        s3.abort_multipart_upload(Bucket="mp-bad", Key="k", UploadId=upload_id)
        self.assertEqual(self.error_code(lambda: s3.complete_multipart_upload(
            Bucket="mp-bad", Key="k", UploadId=upload_id,
            MultipartUpload={"Parts": [{"PartNumber": 2, "ETag": big}]})), "NoSuchUpload")


WRITE_ONLY = {"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": ["s3:PutObject", "s3:ListMultipartUploadParts"],
     "Resource": "arn:aws:s3:::target/*"}]}


class UserCopyTest(MultipartServer, unittest.TestCase):
    with_user = True

    def test_part_copy_needs_read_access_to_the_source(self):
        s3 = self.client("s3")
        self.bucket("source")
        self.bucket("target")
        s3.put_object(Bucket="source", Key="secret", Body=b"s" * 1000)
        self.client("iam").put_user_policy(UserName="ursula", PolicyName="write",
                                           PolicyDocument=json.dumps(WRITE_ONLY))
        user = self.client("s3", caller=self.user)
        upload_id = user.create_multipart_upload(Bucket="target", Key="t")["UploadId"]
        self.assertEqual(self.error_code(lambda: user.upload_part_copy(
            Bucket="target", Key="t", UploadId=upload_id, PartNumber=1,
            CopySource={"Bucket": "source", "Key": "secret"})), "AccessDenied")
        self.assertEqual(self.parts_of("target", "t", upload_id), [])
        # The account itself may copy.
        copied = s3.upload_part_copy(Bucket="target", Key="t", UploadId=upload_id, PartNumber=1,
                                     CopySource={"Bucket": "source", "Key": "secret"})
        self.assertEqual(copied["CopyPartResult"]["ETag"],
                         '"' + hashlib.md5(b"s" * 1000).hexdigest() + '"')


class KilledUploadTest(MultipartServer, unittest.TestCase):

    def kill_and_restart(self):
        self.server.process.send_signal(signal.SIGKILL)
        self.server.process.wait()
        self.server.start()

    def test_acknowledged_parts_survive_a_kill(self):
        self.bucket("mp-kill")
        s3 = self.client("s3")
        bodies = [os.urandom(5 * MiB) for _ in range(5)] + [os.urandom(1234)]
        upload_id = s3.create_multipart_upload(Bucket="mp-kill", Key="six")["UploadId"]
        etags = {}
        for number in (1, 2, 3):
            etags[number] = s3.upload_part(Bucket="mp-kill", Key="six", UploadId=upload_id,
                                           PartNumber=number, Body=bodies[number - 1])["ETag"]
        self.kill_and_restart()
        s3 = self.client("s3")
        self.assertEqual([(p["PartNumber"], p["ETag"]) for p in self.parts_of("mp-kill", "six", upload_id)],
                         sorted(etags.items()))
        for number in (4, 5, 6):
            etags[number] = s3.upload_part(Bucket="mp-kill", Key="six", UploadId=upload_id,
                                           PartNumber=number, Body=bodies[number - 1])["ETag"]
        s3.complete_multipart_upload(
            Bucket="mp-kill", Key="six", UploadId=upload_id,
            MultipartUpload={"Parts": [{"PartNumber": n, "ETag": e} for n, e in sorted(etags.items())]})
        self.assertEqual(s3.get_object(Bucket="mp-kill", Key="six")["Body"].read(), b"".join(bodies))

    def test_completions_interrupted_by_a_kill(self):
        self.bucket("mp-done")
        s3 = self.client("s3")
        uploads = {}
        for index in range(6):
            key = f"obj{index}"
            bodies = [os.urandom(5 * MiB), os.urandom(4096 + index)]
            upload_id = s3.create_multipart_upload(Bucket="mp-done", Key=key,
                                                   ChecksumAlgorithm="CRC32")["UploadId"]
            parts = []
            for number, body in enumerate(bodies, 1):
                sent = s3.upload_part(Bucket="mp-done", Key=key, UploadId=upload_id, PartNumber=number,
                                      Body=body, ChecksumAlgorithm="CRC32")
                parts.append({"PartNumber": number, "ETag": sent["ETag"],
                              "ChecksumCRC32": sent["ChecksumCRC32"]})
            uploads[key] = (upload_id, parts, b"".join(bodies))

        def complete(key):
            upload_id, parts, _ = uploads[key]
            try:
                self.client("s3").complete_multipart_upload(
                    Bucket="mp-done", Key=key, UploadId=upload_id, MultipartUpload={"Parts": parts})
            except (botocore.exceptions.BotoCoreError, botocore.exceptions.ClientError):
                pass

        threads = [threading.Thread(target=complete, args=(key,)) for key in uploads]
        for thread in threads:
            thread.start()
        time.sleep(random.uniform(0.0, 0.3))
        self.kill_and_restart()
        for thread in threads:
            thread.join(120)
        s3 = self.client("s3")
        for key, (upload_id, parts, data) in uploads.items():
            with self.subTest(key):
                try:
                    remaining = self.parts_of("mp-done", key, upload_id)
                except botocore.exceptions.ClientError as error:
                    self.assertEqual(error.response["Error"]["Code"], "NoSuchUpload")
                else:
                    self.assertEqual([p["PartNumber"] for p in remaining], [1, 2])
                    s3.complete_multipart_upload(Bucket="mp-done", Key=key, UploadId=upload_id,
                                                 MultipartUpload={"Parts": parts})
                self.assertEqual(s3.get_object(Bucket="mp-done", Key=key)["Body"].read(), data)
                self.assertEqual(self.error_code(lambda: self.parts_of("mp-done", key, upload_id)),
                                 "NoSuchUpload")


if __name__ == "__main__":
    unittest.main()
