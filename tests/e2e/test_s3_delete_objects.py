"""S3 multi-object deletes and object tagging end to end under enforcement "all":
`s3api delete-objects` with and without Quiet, `s3 rm --recursive`, boto3's batch delete, per-key
errors, per-key authorization of an IAM user (allowed keys deleted, the others answered
AccessDenied and left in place), refused documents that delete nothing; object tags put, read
and removed; GetObjectAttributes.
"""

import base64
import hashlib
import json
import shutil
import unittest

import boto3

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
        bucket = boto3.session.Session().resource(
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


if __name__ == "__main__":
    unittest.main()
