"""Configuration documents and copies of S3 on Outposts buckets through their real clients: the
AWS CLI v1 puts, reads and deletes tagging, versioning, lifecycle and replication on Outposts
bucket ARNs, and curl sends the data requests (signed for "s3-outposts") to the Outposts access
point names, where copies name their source by access point object ARN and replication delivers
from one Outposts bucket to another. Bad input stores nothing, and after a SIGKILL during
configuration puts each document is there in both of its forms or in neither."""

import json
import threading
import time
import unittest

from harness import ACCOUNT_ID, ServerTestCase
from iam_cli import CliError, aws_cli
from test_s3control import proxied_cli
from test_s3outposts import OUTPOST, RouteListener, regional
from test_s3outposts_buckets import OutpostsData, backing_bucket, bucket_arn

BUCKET_PREFIX = f"arn:aws:s3-outposts:us-east-1:{ACCOUNT_ID}:outpost/{OUTPOST}"
TRUST = {"Version": "2012-10-17", "Statement": [{
    "Effect": "Allow", "Principal": {"Service": "s3-outposts.amazonaws.com"},
    "Action": "sts:AssumeRole"}]}
REPLICATION_ACTIONS = [
    "s3-outposts:GetObjectVersionForReplication", "s3-outposts:GetObjectRetention",
    "s3-outposts:GetObjectLegalHold", "s3-outposts:ReplicateObject",
    "s3-outposts:ReplicateDelete", "s3-outposts:ReplicateTags", "s3-outposts:GetObject",
    "s3-outposts:GetObjectVersion"]


def access_point_arn(name):
    return f"{BUCKET_PREFIX}/accesspoint/{name}"


class OutpostsWorld:
    """The control and data calls of one server with one Outpost whose route is `listener`."""

    def __init__(self, server):
        self.server = server

    def control(self, *arguments):
        """An S3 Control CLI call; every operation but CreateBucket names the account."""
        account = () if arguments[0] == "create-bucket" else ("--account-id", ACCOUNT_ID)
        return proxied_cli(self.server, "s3control", *arguments, *account)

    def refused(self, *arguments):
        """The CLI's error text of a control call that must fail."""
        try:
            self.control(*arguments)
        except CliError as error:
            return error.stderr
        raise AssertionError(f"{arguments[0]} succeeded")

    def endpoint(self):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "s3outposts", "create-endpoint", "--outpost-id", OUTPOST,
                       "--subnet-id", "subnet-1", "--security-group-id", "sg-1")

    def bucket(self, name):
        self.control("create-bucket", "--bucket", name, "--outpost-id", OUTPOST)
        return bucket_arn(name)

    def access_point(self, name, bucket):
        self.control("create-access-point", "--name", name, "--bucket", bucket,
                     "--vpc-configuration", "VpcId=vpc-1")
        return access_point_arn(name)


class OutpostsConfigurationTest(OutpostsData, ServerTestCase):
    """Outposts buckets bucket-a and bucket-b with access points apa and apb on the test's Outpost."""

    @classmethod
    def setUpClass(cls):
        cls.listener = RouteListener()
        cls.server_config = regional(cls.listener)
        super().setUpClass()
        world = OutpostsWorld(cls.server)
        world.endpoint()
        cls.a, cls.b = world.bucket("bucket-a"), world.bucket("bucket-b")
        cls.apa, cls.apb = world.access_point("apa", cls.a), world.access_point("apb", cls.b)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.listener.close()

    def setUp(self):
        self.world = OutpostsWorld(self.server)

    def test_tagging(self):
        tags = [{"Key": f"k{n}", "Value": f"v{n}"} for n in range(50)]
        self.world.control("put-bucket-tagging", "--bucket", self.a,
                           "--tagging", json.dumps({"TagSet": tags}))
        self.assertEqual(self.world.control("get-bucket-tagging", "--bucket", self.a)["TagSet"],
                         tags)
        too_many = tags + [{"Key": "k50", "Value": "v"}]
        for tag_set, message in [(too_many, "Too many tags"),
                                 ([{"Key": "aws:x", "Value": "v"}], "Invalid tags")]:
            self.assertIn(message, self.world.refused(
                "put-bucket-tagging", "--bucket", self.a,
                "--tagging", json.dumps({"TagSet": tag_set})))
        self.assertEqual(self.world.control("get-bucket-tagging", "--bucket", self.a)["TagSet"],
                         tags)
        self.world.control("delete-bucket-tagging", "--bucket", self.a)
        self.assertIn("NoSuchTagSet", self.world.refused("get-bucket-tagging", "--bucket", self.a))

    def test_versioning(self):
        fresh = self.world.bucket("fresh")
        self.assertEqual(self.world.control("get-bucket-versioning", "--bucket", fresh) or {}, {})
        self.assertIn("MFA Delete is unavailable for local Outposts", self.world.refused(
            "put-bucket-versioning", "--bucket", fresh,
            "--versioning-configuration", "Status=Enabled,MFADelete=Disabled"))
        self.assertEqual(self.world.control("get-bucket-versioning", "--bucket", fresh) or {}, {})
        for bucket in (self.a, self.b):
            self.world.control("put-bucket-versioning", "--bucket", bucket,
                               "--versioning-configuration", "Status=Enabled")
            self.assertEqual(
                self.world.control("get-bucket-versioning", "--bucket", bucket)["Status"],
                "Enabled")

    def test_lifecycle(self):
        rules = [{"ID": "expire", "Filter": {"Prefix": "logs/"}, "Status": "Enabled",
                  "Expiration": {"Days": 30}}]
        transition = [{"ID": "archive", "Filter": {"Prefix": "old/"}, "Status": "Enabled",
                       "Transitions": [{"Days": 30, "StorageClass": "GLACIER"}]}]
        self.assertIn("(NotImplemented)", self.world.refused(
            "put-bucket-lifecycle-configuration", "--bucket", self.b,
            "--lifecycle-configuration", json.dumps({"Rules": transition})))
        self.assertIn("NoSuchLifecycleConfiguration", self.world.refused(
            "get-bucket-lifecycle-configuration", "--bucket", self.b))
        self.world.control("put-bucket-lifecycle-configuration", "--bucket", self.b,
                           "--lifecycle-configuration", json.dumps({"Rules": rules}))
        self.assertEqual(self.world.control("get-bucket-lifecycle-configuration",
                                            "--bucket", self.b)["Rules"], rules)
        self.world.control("delete-bucket-lifecycle-configuration", "--bucket", self.b)
        self.assertIn("NoSuchLifecycleConfiguration", self.world.refused(
            "get-bucket-lifecycle-configuration", "--bucket", self.b))

    def replication_role(self):
        iam = self.server.client("iam")
        try:
            role = iam.create_role(RoleName="outposts-replicator",
                                   AssumeRolePolicyDocument=json.dumps(TRUST))["Role"]["Arn"]
        except iam.exceptions.EntityAlreadyExistsException:
            return iam.get_role(RoleName="outposts-replicator")["Role"]["Arn"]
        iam.put_role_policy(RoleName="outposts-replicator", PolicyName="replicate",
                            PolicyDocument=json.dumps({"Version": "2012-10-17", "Statement": [
                                {"Effect": "Allow", "Action": REPLICATION_ACTIONS,
                                 "Resource": "*"}]}))
        return role

    def test_replication_delivers_through_the_backing_buckets(self):
        for bucket in (self.a, self.b):
            self.world.control("put-bucket-versioning", "--bucket", bucket,
                               "--versioning-configuration", "Status=Enabled")
        role = self.replication_role()

        def configuration(destination, storage_class="OUTPOSTS", rules=1):
            rule = {"ID": "to-b", "Status": "Enabled", "Priority": 1,
                    "Filter": {"Prefix": "replicated/"}, "Bucket": self.apa,
                    "DeleteMarkerReplication": {"Status": "Disabled"},
                    "Destination": {"Bucket": destination, "StorageClass": storage_class}}
            return {"Role": role, "Rules": [dict(rule, ID=f"r{n}", Priority=n + 1)
                                            for n in range(rules)]}

        for sent, message in [
                (configuration(self.apa), "Self replication is forbidden"),
                (configuration(self.apb, storage_class="STANDARD"),
                 "Outposts replica storage class must be OUTPOSTS"),
                (configuration(self.apb, rules=0), "Replication requires 1..1000 rules"),
                (configuration(self.apb, rules=1001), "Replication requires 1..1000 rules")]:
            self.assertIn(message, self.world.refused(
                "put-bucket-replication", "--bucket", self.a,
                "--replication-configuration", json.dumps(sent)))
        self.assertIn("ReplicationConfigurationNotFoundError", self.world.refused(
            "get-bucket-replication", "--bucket", self.a))

        sent = configuration(self.apb)
        self.world.control("put-bucket-replication", "--bucket", self.a,
                           "--replication-configuration", json.dumps(sent))
        self.addCleanup(lambda: self.world.control("delete-bucket-replication",
                                                   "--bucket", self.a))
        self.assertEqual(self.world.control("get-bucket-replication", "--bucket", self.a)
                         ["ReplicationConfiguration"], sent)
        self.assertEqual(self.curl("PUT", "/replicated/k1", b"to b", access_point="apa")[0], 200)
        deadline = time.monotonic() + 5
        while True:
            status, body = self.curl("GET", "/replicated/k1", access_point="apb")
            if status == 200 or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual((status, body), (200, b"to b"))

    def test_copies_inside_an_outposts_bucket(self):
        self.world.control("put-bucket-versioning", "--bucket", self.a,
                           "--versioning-configuration", "Status=Enabled")
        status, _ = self.curl("PUT", "/a%20b%2Bc", b"first", access_point="apa")
        self.assertEqual(status, 200)
        listed = self.curl("GET", "/?prefix=a&versions=", access_point="apa")[1].decode()
        first_version = listed.split("<VersionId>")[1].split("</VersionId>")[0]
        self.assertEqual(self.curl("PUT", "/a%20b%2Bc", b"second", access_point="apa")[0], 200)

        source = f"{self.apa}/object/a%20b%2Bc"
        status, body = self.curl("PUT", "/copied", headers=(f"x-amz-copy-source: {source}",),
                                 access_point="apa")
        self.assertEqual(status, 200, body)
        self.assertEqual(self.curl("GET", "/copied", access_point="apa"), (200, b"second"))
        status, body = self.curl(
            "PUT", "/copied-old", access_point="apa",
            headers=(f"x-amz-copy-source: {source}?versionId={first_version}",))
        self.assertEqual(status, 200, body)
        self.assertEqual(self.curl("GET", "/copied-old", access_point="apa"), (200, b"first"))

        self.assertEqual(self.curl("PUT", "/in-b", b"b", access_point="apb")[0], 200)
        cases = [
            ("apa", f"{self.apb}/object/in-b", 400,
             "Outposts copies are limited to the same bucket"),
            ("apa", f"{source}?versionId={first_version}&partNumber=1", 400,
             "Copy source only supports versionId"),
        ]
        s3 = self.server.client("s3")
        s3.create_bucket(Bucket="general-source")
        self.addCleanup(lambda: s3.delete_bucket(Bucket="general-source"))
        s3.put_object(Bucket="general-source", Key="k", Body=b"general")
        self.addCleanup(lambda: s3.delete_object(Bucket="general-source", Key="k"))
        cases.append(("apa", "/general-source/k", 400,
                      "Outposts copies require an Outposts source access point"))
        for access_point, copy_source, status, message in cases:
            answer = self.curl("PUT", "/refused", access_point=access_point,
                               headers=(f"x-amz-copy-source: {copy_source}",))
            self.assertEqual(answer[0], status, answer)
            self.assertIn(message.encode(), answer[1])
        self.assertEqual(self.curl("GET", "/refused", access_point="apa")[0], 404)

        # The backing bucket named directly, into a general-purpose bucket.
        backing = backing_bucket(self.a)
        status, body = self.world_s3_copy("general-source", f"/{backing}/copied")
        self.assertEqual(status, 403, body)

    def world_s3_copy(self, bucket, source):
        s3 = self.server.client("s3")
        try:
            s3.copy_object(Bucket=bucket, Key="from-backing", CopySource=source)
        except s3.exceptions.ClientError as error:
            return (error.response["ResponseMetadata"]["HTTPStatusCode"],
                    error.response["Error"].get("Message", ""))
        return 200, ""


class KilledConfigurationTest(ServerTestCase):
    """Four threads put and delete tagging and lifecycle documents on one Outposts bucket until
    SIGKILL; after the restart each document reads whole or is absent, never half-written."""

    @classmethod
    def setUpClass(cls):
        cls.listener = RouteListener()
        cls.server_config = regional(cls.listener)
        super().setUpClass()
        world = OutpostsWorld(cls.server)
        world.endpoint()
        cls.bucket = world.bucket("killed")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.listener.close()

    def test_each_document_in_both_forms_or_neither(self):
        control = self.server.client("s3control", proxies={"http": self.server.endpoint})
        acknowledged, stop, lock = [], threading.Event(), threading.Lock()

        def writer(number):
            for index in range(10_000):
                if stop.is_set():
                    return
                try:
                    if (number + index) % 4 == 3:
                        control.delete_bucket_tagging(AccountId=ACCOUNT_ID, Bucket=self.bucket)
                    elif number % 2:
                        control.put_bucket_lifecycle_configuration(
                            AccountId=ACCOUNT_ID, Bucket=self.bucket,
                            LifecycleConfiguration={"Rules": [{
                                "ID": f"r{number}-{index}", "Status": "Enabled",
                                "Filter": {"Prefix": "p/"}, "Expiration": {"Days": 1 + index}}]})
                    else:
                        control.put_bucket_tagging(
                            AccountId=ACCOUNT_ID, Bucket=self.bucket,
                            Tagging={"TagSet": [{"Key": "writer", "Value": f"{number}-{index}"}]})
                except Exception:
                    return
                with lock:
                    acknowledged.append((number, index))

        threads = [threading.Thread(target=writer, args=(n,)) for n in range(4)]
        for thread in threads:
            thread.start()
        deadline = time.monotonic() + 240
        while len(acknowledged) < 200 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.server.process.kill()
        self.server.process.wait()
        stop.set()
        for thread in threads:
            thread.join(timeout=120)
        self.assertGreaterEqual(len(acknowledged), 200)
        self.server.start()

        control = self.server.client("s3control", proxies={"http": self.server.endpoint})
        # A document whose S3 form or JSON copy alone survived reads as an internal failure.
        for read, absent in [(control.get_bucket_tagging, "NoSuchTagSet"),
                             (control.get_bucket_lifecycle_configuration,
                              "NoSuchLifecycleConfiguration")]:
            try:
                read(AccountId=ACCOUNT_ID, Bucket=self.bucket)
            except control.exceptions.ClientError as error:
                self.assertEqual(error.response["Error"]["Code"], absent, error.response)


if __name__ == "__main__":
    unittest.main()
