"""S3 multi-object deletes and object tagging end to end under enforcement "all":
`s3api delete-objects` with and without Quiet, `s3 rm --recursive`, boto3's batch delete, per-key
errors, per-key authorization of an IAM user (allowed keys deleted, the others answered
AccessDenied and left in place), refused documents that delete nothing; a SIGKILL in the middle
of two 1000-key deletes leaves each key whole or deleted; object tags put, read and removed;
GetObjectAttributes; RestoreObject documents checked before the archive worker is asked.
"""

import base64
import hashlib
import json
import shutil
import signal
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import botocore.exceptions

from harness import session
from test_s3_objects import ObjectServer

KEEP_ONLY = {"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": "s3:DeleteObject", "Resource": "arn:aws:s3:::bkt/keep/*"}]}


def delete_document(keys):
    objects = "".join(f"<Object><Key>{key}</Key></Object>" for key in keys)
    return f"<Delete>{objects}</Delete>".encode()


def md5_header(body):
    return {"content-md5": base64.b64encode(hashlib.md5(body).digest()).decode()}


@unittest.skipUnless(shutil.which("aws"), "needs the AWS CLI")
class DeleteObjectsTest(ObjectServer, unittest.TestCase):
    with_user = True

    def setUp(self):
        self.s3 = self.client("s3")
        self.s3.create_bucket(Bucket="bkt")

    def tearDown(self):
        for page in self.s3.get_paginator("list_object_versions").paginate(Bucket="bkt"):
            for entry in page.get("Versions", []) + page.get("DeleteMarkers", []):
                self.s3.delete_object(Bucket="bkt", Key=entry["Key"], VersionId=entry["VersionId"])
        self.s3.delete_bucket(Bucket="bkt")

    def put(self, *keys):
        for key in keys:
            self.s3.put_object(Bucket="bkt", Key=key, Body=key.encode())

    def keys(self):
        return sorted(entry["Key"] for page in
                      self.s3.get_paginator("list_objects_v2").paginate(Bucket="bkt")
                      for entry in page.get("Contents", []))

    def test_cli_delete_objects_with_and_without_quiet(self):
        self.put("a", "b c", "d+e", "f")
        result = self.aws_json("s3api", "delete-objects", "--bucket", "bkt", "--delete",
                               json.dumps({"Objects": [{"Key": "a"}, {"Key": "b c"},
                                                       {"Key": "never"}]}))
        self.assertEqual([entry["Key"] for entry in result["Deleted"]], ["a", "b c", "never"])
        self.assertNotIn("Errors", result)
        quiet = self.aws_json("s3api", "delete-objects", "--bucket", "bkt", "--delete",
                              json.dumps({"Objects": [{"Key": "d+e"}], "Quiet": True}))
        self.assertNotIn("Deleted", quiet)
        self.assertNotIn("Errors", quiet)
        self.assertEqual(self.keys(), ["f"])

    def test_versioned_deletes_report_markers_and_versions(self):
        self.s3.put_bucket_versioning(Bucket="bkt", VersioningConfiguration={"Status": "Enabled"})
        first = self.s3.put_object(Bucket="bkt", Key="k", Body=b"1")["VersionId"]
        self.s3.put_object(Bucket="bkt", Key="k", Body=b"2")
        result = self.s3.delete_objects(Bucket="bkt", Delete={"Objects": [
            {"Key": "k"}, {"Key": "k", "VersionId": first}]})
        marker, version = result["Deleted"]
        self.assertTrue(marker["DeleteMarker"])
        self.assertNotIn("VersionId", marker)
        self.assertEqual(version, {"Key": "k", "VersionId": first})
        versions = self.s3.list_object_versions(Bucket="bkt")
        self.assertEqual(len(versions["Versions"]), 1)
        self.assertEqual(versions["DeleteMarkers"][0]["VersionId"],
                         marker["DeleteMarkerVersionId"])

    def test_cli_rm_recursive_and_boto3_batch_delete_empty_the_bucket(self):
        self.put(*[f"p/{i:04d}" for i in range(1200)])
        status, out, err = self.aws("s3", "rm", "s3://bkt", "--recursive")
        self.assertEqual(status, 0, err)
        self.assertEqual(out.count("delete: s3://bkt/p/"), 1200)
        self.assertEqual(self.keys(), [])
        self.put("x/1", "x/2", "y")
        bucket = session().resource(
            "s3", region_name="us-east-1", endpoint_url=self.server.endpoint,
            aws_access_key_id=self.server.access_key,
            aws_secret_access_key=self.server.secret_key).Bucket("bkt")
        bucket.objects.all().delete()
        self.assertEqual(self.keys(), [])

    def test_user_deletes_only_the_keys_it_may(self):
        self.put("keep/a", "other/b")
        self.client("iam").put_user_policy(UserName="ursula", PolicyName="keep",
                                           PolicyDocument=json.dumps(KEEP_ONLY))
        user = self.client("s3", caller=self.user)
        result = user.delete_objects(Bucket="bkt", Delete={"Objects": [
            {"Key": "keep/a"}, {"Key": "other/b"}]})
        self.assertEqual([entry["Key"] for entry in result["Deleted"]], ["keep/a"])
        self.assertEqual([(entry["Key"], entry["Code"]) for entry in result["Errors"]],
                         [("other/b", "AccessDenied")])
        quiet = user.delete_objects(Bucket="bkt", Delete={"Quiet": True, "Objects": [
            {"Key": "keep/gone"}, {"Key": "other/b"}]})
        self.assertNotIn("Deleted", quiet)
        self.assertEqual([entry["Key"] for entry in quiet["Errors"]], ["other/b"])
        self.assertEqual(self.keys(), ["other/b"])

    def test_refused_documents_delete_nothing(self):
        self.put("a", "b")
        empty_key = (b"<Delete><Object><Key>a</Key></Object>"
                     b"<Object><Key></Key></Object></Delete>")
        lower_root = b"<delete><Object><Key>a</Key></Object></delete>"
        too_many = delete_document(["a"] * 1001)
        cases = [
            ("no integrity header", delete_document(["a"]), {}, b"InvalidRequest"),
            ("crc32c alone", delete_document(["a"]), {"x-amz-checksum-crc32c": "AAAAAA=="},
             b"InvalidRequest"),
            ("1001 objects", too_many, md5_header(too_many), b"MalformedXML"),
            ("a key without text", empty_key, md5_header(empty_key), b"MalformedXML"),
            ("another root", lower_root, md5_header(lower_root), b"MalformedXML"),
        ]
        for label, body, headers, code in cases:
            with self.subTest(label):
                status, _, reply = self.signed("POST", "/bkt?delete", body=body, headers=headers)
                self.assertEqual(status, 400, reply)
                self.assertIn(b"<Code>" + code + b"</Code>", reply)
        self.assertEqual(self.keys(), ["a", "b"])


class KilledDeleteTest(ObjectServer, unittest.TestCase):
    """Two 1000-key DeleteObjects, one on a plain and one on a versioned bucket, while the
    server is SIGKILLed: after the restart every key is either untouched or deleted (in the
    versioned bucket: one delete marker over its version), and listings agree with reads."""

    KEYS = [f"d/{i:04d}" for i in range(1000)]

    def test_each_key_is_whole_or_deleted_after_a_kill(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="plain")
        s3.create_bucket(Bucket="ver")
        s3.put_bucket_versioning(Bucket="ver", VersioningConfiguration={"Status": "Enabled"})
        with ThreadPoolExecutor(8) as pool:
            list(pool.map(lambda args: s3.put_object(Bucket=args[0], Key=args[1],
                                                     Body=args[1].encode()),
                          [(bucket, key) for bucket in ("plain", "ver") for key in self.KEYS]))
        versions = {entry["Key"]: entry["VersionId"]
                    for entry in s3.list_object_versions(Bucket="ver")["Versions"]}

        once = self.client("s3")  # one attempt: a cut request is not sent again
        outcomes = {}

        def delete_all(bucket):
            try:
                once.delete_objects(Bucket=bucket, Delete={
                    "Quiet": True, "Objects": [{"Key": key} for key in self.KEYS]})
                outcomes[bucket] = "answered"
            except (botocore.exceptions.BotoCoreError, botocore.exceptions.ClientError):
                outcomes[bucket] = "cut"

        threads = [threading.Thread(target=delete_all, args=(bucket,))
                   for bucket in ("plain", "ver")]
        for thread in threads:
            thread.start()
        # Kill as soon as the first keys are gone, or at the latest when both answered.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and any(thread.is_alive() for thread in threads):
            if s3.list_objects_v2(Bucket="plain")["KeyCount"] < len(self.KEYS):
                break
        self.server.process.send_signal(signal.SIGKILL)
        self.server.process.wait()
        for thread in threads:
            thread.join(120)
            self.assertFalse(thread.is_alive())
        self.server.start()

        s3 = self.client("s3")
        plain = self.listed("plain")
        for key in self.KEYS:
            if key in plain:
                self.assertEqual(s3.get_object(Bucket="plain", Key=key)["Body"].read(),
                                 key.encode())
            else:
                self.assertEqual(self.error_code(
                    lambda: s3.head_object(Bucket="plain", Key=key)), "404", key)
        if outcomes.get("plain") == "answered":
            self.assertEqual(plain, set())

        by_key = {}
        for page in s3.get_paginator("list_object_versions").paginate(Bucket="ver"):
            for entry in page.get("Versions", []):
                by_key.setdefault(entry["Key"], []).append(("version", entry))
            for entry in page.get("DeleteMarkers", []):
                by_key.setdefault(entry["Key"], []).append(("marker", entry))
        current = self.listed("ver")
        for key in self.KEYS:
            kinds = sorted(kind for kind, _ in by_key.get(key, []))
            version = [entry for kind, entry in by_key[key] if kind == "version"]
            self.assertEqual([entry["VersionId"] for entry in version], [versions[key]], key)
            if key in current:
                self.assertEqual(kinds, ["version"], key)
                self.assertTrue(version[0]["IsLatest"], key)
                self.assertEqual(s3.get_object(Bucket="ver", Key=key)["Body"].read(),
                                 key.encode())
            else:
                self.assertEqual(kinds, ["marker", "version"], key)
                marker = [entry for kind, entry in by_key[key] if kind == "marker"][0]
                self.assertTrue(marker["IsLatest"], key)
                self.assertEqual(self.error_code(
                    lambda: s3.head_object(Bucket="ver", Key=key)), "404", key)
        if outcomes.get("ver") == "answered":
            self.assertEqual(current, set())

    def listed(self, bucket):
        return {entry["Key"] for page in
                self.client("s3").get_paginator("list_objects_v2").paginate(Bucket=bucket)
                for entry in page.get("Contents", [])}


@unittest.skipUnless(shutil.which("aws"), "needs the AWS CLI")
class TaggingTest(ObjectServer, unittest.TestCase):

    def test_object_tags_round_trip_and_attributes(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="tags")
        s3.put_object(Bucket="tags", Key="k", Body=b"hello", Tagging="a=1")
        self.assertEqual(s3.get_object_tagging(Bucket="tags", Key="k")["TagSet"],
                         [{"Key": "a", "Value": "1"}])
        tags = [{"Key": f"k{i}", "Value": f"v{i}"} for i in range(10)]
        reply = s3.put_object_tagging(Bucket="tags", Key="k", Tagging={"TagSet": tags})
        self.assertEqual(reply["VersionId"], "null")
        self.assertEqual(s3.get_object_tagging(Bucket="tags", Key="k")["TagSet"], tags)
        self.assertEqual(self.error_code(lambda: s3.put_object_tagging(
            Bucket="tags", Key="k", Tagging={"TagSet": tags + [{"Key": "x", "Value": "y"}]})),
            "InvalidTag")
        self.assertEqual(s3.get_object(Bucket="tags", Key="k")["Body"].read(), b"hello")
        s3.delete_object_tagging(Bucket="tags", Key="k")
        self.assertEqual(s3.get_object_tagging(Bucket="tags", Key="k")["TagSet"], [])
        self.assertEqual(self.error_code(lambda: s3.get_object_tagging(Bucket="tags", Key="none")),
                         "NoSuchKey")

        attributes = self.aws_json("s3api", "get-object-attributes", "--bucket", "tags",
                                   "--key", "k", "--object-attributes",
                                   "ETag", "ObjectSize", "StorageClass")
        self.assertEqual(attributes["ETag"], "5d41402abc4b2a76b9719d911017c592")
        self.assertEqual(attributes["ObjectSize"], 5)
        self.assertEqual(attributes["StorageClass"], "STANDARD")
        self.assertEqual(self.error_code(lambda: s3.get_object_attributes(
            Bucket="tags", Key="k", ObjectAttributes=["ETag", "Checksum"])), "NotImplemented")


    def test_restore_documents_are_checked_before_the_archive_worker(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="cold")
        s3.put_object(Bucket="cold", Key="k", Body=b"x")
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            s3.restore_object(Bucket="cold", Key="k", RestoreRequest={
                "Days": 2, "GlacierJobParameters": {"Tier": "Bulk"}})
        self.assertEqual(caught.exception.response["Error"]["Code"], "NotImplemented")
        self.assertEqual(caught.exception.response["Error"]["Message"],
                         "Archive worker capability is not configured")
        for label, body, status, message in [
            ("empty", b"", 400, b"Invalid restore request"),
            ("another root", b"<Restore/>", 400, b"Expected RestoreRequest"),
            ("an unknown field", b"<RestoreRequest><OutputLocation/></RestoreRequest>", 501,
             b"Unsupported restore request field"),
            ("two tiers", b"<RestoreRequest><Tier>a</Tier><GlacierJobParameters><Tier>b</Tier>"
             b"</GlacierJobParameters></RestoreRequest>", 400,
             b"Invalid duplicate or missing restore fields"),
            ("negative days", b"<RestoreRequest><Days>-1</Days></RestoreRequest>", 400,
             b"Invalid restore days"),
        ]:
            with self.subTest(label):
                got, _, reply = self.signed("POST", "/cold/k?restore", body=body)
                self.assertEqual(got, status, reply)
                self.assertIn(b"<Message>" + message + b"</Message>", reply)
        self.assertEqual(s3.get_object(Bucket="cold", Key="k")["Body"].read(), b"x")

if __name__ == "__main__":
    unittest.main()
