"""S3 Files kept in step with its bucket, seen from the bucket: a file copied in over NFS becomes
one object version carrying the s3files-* metadata and the same bytes, and later passes write
no second one; a removed file becomes a delete marker; an SSE-KMS object reads back in the
clear; a bucket whose versioning is suspended puts the file system in "error" (NFS refused)
until versioning is enabled again.
"""

import json
import time
import unittest

from harness import poll
from test_s3files_nfs import NfsServer


def version_ids(s3, key):
    listed = s3.list_object_versions(Bucket="fsb", Prefix=key)
    versions = [v for v in listed.get("Versions", []) if v["Key"] == key]
    markers = [m for m in listed.get("DeleteMarkers", []) if m["Key"] == key]
    return versions, markers


class SyncTest(NfsServer, unittest.TestCase):

    def head(self, key):
        try:
            return self.s3.head_object(Bucket="fsb", Key=key)
        except self.s3.exceptions.ClientError:
            return None

    def written(self, name):
        """Waits for the pass that writes `name` back, and for one more after it."""
        head = poll(lambda: self.head("data/" + name), deadline=5)
        # A file copied in after the write-back reaches the bucket only at a later pass.
        marker = name + ".later"
        self.copy_in(marker, b"later")
        poll(lambda: self.head("data/" + marker), deadline=5)
        return head

    def test_a_file_copied_in_becomes_one_version_with_its_metadata(self):
        data = bytes(range(256)) * 64
        before = int(time.time())
        self.copy_in("new.bin", data)
        head = self.written("new.bin")
        metadata = head["Metadata"]
        self.assertEqual(metadata["s3files-uid"], "65534")
        self.assertEqual(metadata["s3files-gid"], "65534")
        self.assertRegex(metadata["s3files-mode"], r"^[0-7]{1,3}$")
        self.assertGreaterEqual(int(metadata["s3files-mtime"]), before - 1)
        self.assertNotIn("x-quoravin-files-producer",
                         {k.lower() for k in head["ResponseMetadata"]["HTTPHeaders"]})
        got = self.s3.get_object(Bucket="fsb", Key="data/new.bin")["Body"].read()
        self.assertTrue(got == data, "the object differs from the file copied in")
        versions, markers = version_ids(self.s3, "data/new.bin")
        self.assertEqual((len(versions), len(markers)), (1, 0))

    def test_a_removed_file_becomes_a_delete_marker(self):
        self.s3.put_object(Bucket="fsb", Key="data/doomed.txt", Body=b"doomed")
        poll(lambda: self.cat("doomed.txt").stdout == b"doomed", deadline=5)
        self.ok("remove", "/doomed.txt")

        def marked():
            versions, markers = version_ids(self.s3, "data/doomed.txt")
            return markers and markers[0]["IsLatest"] and len(versions) == 1
        self.assertTrue(poll(marked, deadline=5))
        self.assertNotEqual(self.cat("doomed.txt").returncode, 0)

    def test_an_sse_kms_object_reads_back_in_the_clear(self):
        key = self.server.client("kms").create_key()["KeyMetadata"]["Arn"]
        self.server.client("iam").put_role_policy(
            RoleName="fsrole", PolicyName="kms", PolicyDocument=json.dumps({
                "Version": "2012-10-17", "Statement": [
                    {"Effect": "Allow", "Action": "kms:Decrypt", "Resource": key}]}))
        self.s3.put_object(Bucket="fsb", Key="data/secret.txt", Body=b"in the clear\n",
                           ServerSideEncryption="aws:kms", SSEKMSKeyId=key)
        self.assertEqual(
            poll(lambda: self.cat("secret.txt").stdout, deadline=5), b"in the clear\n")

    def test_suspended_versioning_puts_the_file_system_in_error_until_enabled(self):
        self.s3.put_object(Bucket="fsb", Key="data/kept.txt", Body=b"kept")
        poll(lambda: self.cat("kept.txt").stdout == b"kept", deadline=5)
        files = self.server.client("s3files")
        self.s3.put_bucket_versioning(Bucket="fsb",
                                      VersioningConfiguration={"Status": "Suspended"})
        try:
            failed = poll(lambda: (lambda got: got if got["status"] == "error" else None)(
                files.get_file_system(fileSystemId=self.fs)), deadline=5)
            self.assertEqual(failed["statusMessage"],
                             "Synchronization failed: ValidationException")
            self.assertNotEqual(self.cat("kept.txt").returncode, 0)
        finally:
            self.s3.put_bucket_versioning(Bucket="fsb",
                                          VersioningConfiguration={"Status": "Enabled"})
        served = poll(lambda: (lambda got: got if got["status"] != "error" else None)(
            files.get_file_system(fileSystemId=self.fs)), deadline=5)
        self.assertNotIn("statusMessage", served)
        self.assertEqual(poll(lambda: self.cat("kept.txt").stdout, deadline=5), b"kept")


if __name__ == "__main__":
    unittest.main()
