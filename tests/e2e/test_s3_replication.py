"""S3 replication end to end with boto3 and the AWS CLI: versions, tag changes and delete
markers of docs/ in a versioned bucket reach a versioned destination under a role that trusts
S3, with the source version COMPLETED and the replica REPLICA under the same version id and
ETag; keys outside the rule stay, an SSE-KMS version is FAILED; a role lacking ReplicateObject
is refused when the configuration is offered.
"""

import concurrent.futures
import json
import shutil
import time
import unittest

from harness import Server
from test_s3_buckets import BucketServer

ENABLED = {"Status": "Enabled"}
TRUST = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Principal": {"Service": "s3.amazonaws.com"},
     "Action": "sts:AssumeRole"}]})
ALL_ACTIONS = ["s3:GetReplicationConfiguration", "s3:GetObjectVersionForReplication",
               "s3:ReplicateObject", "s3:ReplicateDelete", "s3:ReplicateTags"]


def permissions(actions):
    return json.dumps({"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Action": actions, "Resource": "*"}]})


def configuration(role, destination):
    return {"Role": role, "Rules": [{"ID": "docs", "Status": "Enabled", "Priority": 1,
                                     "Filter": {"Prefix": "docs/"},
                                     "DeleteMarkerReplication": {"Status": "Enabled"},
                                     "Destination": {"Bucket": f"arn:aws:s3:::{destination}"}}]}


def poll(read, deadline_seconds=30):
    """The first true value `read` gives within the deadline, else the last value."""
    deadline = time.monotonic() + deadline_seconds
    value = read()
    while not value and time.monotonic() < deadline:
        time.sleep(0.1)
        value = read()
    return value


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class ReplicationTest(BucketServer, unittest.TestCase):

    def role(self, name, actions):
        iam = self.client("iam")
        arn = iam.create_role(RoleName=name, AssumeRolePolicyDocument=TRUST)["Role"]["Arn"]
        iam.put_role_policy(RoleName=name, PolicyName="replication",
                            PolicyDocument=permissions(actions))
        return arn

    def versioned(self, *names):
        s3 = self.client("s3")
        for name in names:
            s3.create_bucket(Bucket=name)
            s3.put_bucket_versioning(Bucket=name, VersioningConfiguration=ENABLED)

    def status_of(self, bucket, key, version):
        def read():
            try:
                head = self.client("s3").head_object(Bucket=bucket, Key=key, VersionId=version)
            except Exception:  # not there yet
                return None
            status = head.get("ReplicationStatus")
            return head if status in ("COMPLETED", "REPLICA", "FAILED") else None
        return poll(read)

    def test_versions_tags_and_delete_markers_reach_the_destination(self):
        s3 = self.client("s3")
        self.versioned("src", "dst")
        role = self.role("replicator", ALL_ACTIONS)
        status, out, err = self.aws(
            "s3api", "put-bucket-replication", "--bucket", "src",
            "--replication-configuration", json.dumps(configuration(role, "dst")))
        self.assertEqual(status, 0, err)
        status, out, err = self.aws("s3api", "get-bucket-replication", "--bucket", "src")
        self.assertEqual(status, 0, err)
        stored = json.loads(out)["ReplicationConfiguration"]
        self.assertEqual(stored["Role"], role)
        self.assertEqual(stored["Rules"][0]["Destination"]["Bucket"], "arn:aws:s3:::dst")

        put = s3.put_object(Bucket="src", Key="docs/a", Body=b"alpha")
        version = put["VersionId"]
        s3.put_object(Bucket="src", Key="other/b", Body=b"beta")
        status, out, err = self.aws("s3api", "head-object", "--bucket", "dst", "--key",
                                    "docs/a", "--version-id", version)
        deadline = time.monotonic() + 30
        while status != 0 and time.monotonic() < deadline:
            time.sleep(0.1)
            status, out, err = self.aws("s3api", "head-object", "--bucket", "dst", "--key",
                                        "docs/a", "--version-id", version)
        self.assertEqual(status, 0, err)
        replica = json.loads(out)
        self.assertEqual(replica["ReplicationStatus"], "REPLICA")
        self.assertEqual(replica["ETag"], put["ETag"])
        self.assertEqual(s3.get_object(Bucket="dst", Key="docs/a")["Body"].read(), b"alpha")
        source = self.status_of("src", "docs/a", version)
        self.assertEqual(source["ReplicationStatus"], "COMPLETED")

        # A new tag set reaches the replica in place: same version, no new one.
        s3.put_object_tagging(Bucket="src", Key="docs/a", VersionId=version,
                              Tagging={"TagSet": [{"Key": "team", "Value": "blue"}]})
        tags = poll(lambda: s3.get_object_tagging(Bucket="dst", Key="docs/a",
                                                  VersionId=version)["TagSet"])
        self.assertEqual(tags, [{"Key": "team", "Value": "blue"}])
        listed = s3.list_object_versions(Bucket="dst", Prefix="docs/a")
        self.assertEqual([v["VersionId"] for v in listed.get("Versions", [])], [version])

        # Deleting docs/a replicates the marker under its own version id.
        marker = s3.delete_object(Bucket="src", Key="docs/a")["VersionId"]
        markers = poll(lambda: [m["VersionId"] for m in s3.list_object_versions(
            Bucket="dst", Prefix="docs/a").get("DeleteMarkers", [])])
        self.assertEqual(markers, [marker])
        self.assertEqual(self.error_code(lambda: s3.head_object(Bucket="dst", Key="docs/a")),
                         "404")

        # A key outside docs/ stays in the source alone.
        self.assertNotIn("Contents", s3.list_objects_v2(Bucket="dst", Prefix="other/"))

        # An SSE-KMS version is not replicated: FAILED on the source, nothing in dst.
        key_arn = self.client("kms").create_key()["KeyMetadata"]["Arn"]
        sealed = s3.put_object(Bucket="src", Key="docs/k", Body=b"secret",
                               ServerSideEncryption="aws:kms", SSEKMSKeyId=key_arn)
        failed = self.status_of("src", "docs/k", sealed["VersionId"])
        self.assertEqual(failed["ReplicationStatus"], "FAILED")
        self.assertNotIn("Versions", s3.list_object_versions(Bucket="dst", Prefix="docs/k"))

        status, out, err = self.aws("s3api", "delete-bucket-replication", "--bucket", "src",
                                    "--debug")
        self.assertEqual(status, 0, err)
        self.assertIn("204", err)
        self.assertEqual(self.error_code(lambda: s3.get_bucket_replication(Bucket="src")),
                         "ReplicationConfigurationNotFoundError")

    def test_a_role_lacking_replicate_object_is_refused(self):
        s3 = self.client("s3")
        self.versioned("lsrc", "ldst")
        role = self.role("halfway", [a for a in ALL_ACTIONS if a != "s3:ReplicateObject"])
        self.assertEqual(self.error_code(lambda: s3.put_bucket_replication(
            Bucket="lsrc", ReplicationConfiguration=configuration(role, "ldst"))),
            "AccessDenied")
        self.assertEqual(self.error_code(lambda: s3.get_bucket_replication(Bucket="lsrc")),
                         "ReplicationConfigurationNotFoundError")


def version_ids(s3, bucket):
    ids = []
    for page in s3.get_paginator("list_object_versions").paginate(Bucket=bucket):
        ids += [v["VersionId"] for v in page.get("Versions", [])]
    return ids


class KilledReplicationTest(unittest.TestCase):
    """SIGKILL while 1,000 versions are being replicated; after the restart every source
    version has exactly one replica."""

    def test_each_version_has_one_replica_after_a_kill(self):
        with Server() as server:
            s3 = server.client("s3")
            iam = server.client("iam")
            for name in ("ksrc", "kdst"):
                s3.create_bucket(Bucket=name)
                s3.put_bucket_versioning(Bucket=name, VersioningConfiguration=ENABLED)
            role = iam.create_role(RoleName="replicator",
                                   AssumeRolePolicyDocument=TRUST)["Role"]["Arn"]
            iam.put_role_policy(RoleName="replicator", PolicyName="replication",
                                PolicyDocument=permissions(ALL_ACTIONS))
            s3.put_bucket_replication(Bucket="ksrc",
                                      ReplicationConfiguration=configuration(role, "kdst"))

            def write(writer, count):
                client = server.client("s3", connect_timeout=2, read_timeout=30)
                try:
                    for n in range(count):
                        client.put_object(Bucket="ksrc", Key=f"docs/{writer}-{n % 25}",
                                          Body=b"v" * (n + 1))
                except Exception:  # the server was killed under the write
                    pass

            # The kill comes once replicas are being made while the versions are still written.
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                for writer in range(8):
                    pool.submit(write, writer, 125)
                deadline = time.monotonic() + 60
                while len(version_ids(s3, "kdst")) < 20 and time.monotonic() < deadline:
                    time.sleep(0.02)
                server.process.kill()
                server.process.wait()
            server.start()
            s3 = server.client("s3")
            # The run goes on to 1,000 versions.
            missing = 1000 - len(version_ids(s3, "ksrc"))
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                for writer in range(8):
                    pool.submit(write, 100 + writer, missing // 8 + (writer < missing % 8))
            written = version_ids(s3, "ksrc")
            self.assertEqual(len(written), 1000)
            deadline = time.monotonic() + 120
            replicas = version_ids(s3, "kdst")
            while len(replicas) < 1000 and time.monotonic() < deadline:
                time.sleep(0.5)
                replicas = version_ids(s3, "kdst")
            self.assertEqual(sorted(replicas), sorted(written))


if __name__ == "__main__":
    unittest.main()
