"""S3 logging and replication configurations as boto3 and the AWS CLI offer them: a logging
target is accepted once its bucket policy lets the S3 logging service put objects under the
prefix for this account, and then receives one log object per request; it is refused into its own bucket, without a policy, for another
account or with grants; a replication configuration is refused for an unversioned source,
self replication, replication-time control and a role that is not a role ARN. Nothing refused
is stored.
"""

import json
import re
import shutil
import time
import unittest

from test_s3_buckets import BucketServer

ENABLED = {"Status": "Enabled"}


def logging_policy(account):
    return json.dumps({"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Principal": {"Service": "logging.s3.amazonaws.com"},
         "Action": "s3:PutObject", "Resource": "arn:aws:s3:::logs/logs/src/*",
         "Condition": {"StringEquals": {"aws:SourceAccount": account}}}]})


def enabled_logging(target, prefix, **extra):
    return {"LoggingEnabled": {"TargetBucket": target, "TargetPrefix": prefix, **extra}}


def replication(role, **rule):
    return {"Role": role, "Rules": [{"Status": "Enabled", "Priority": 1,
                                     "Filter": {"Prefix": "docs/"},
                                     "DeleteMarkerReplication": {"Status": "Enabled"},
                                     "Destination": {"Bucket": "arn:aws:s3:::dst"}, **rule}]}


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class DeliveryAcceptanceTest(BucketServer, unittest.TestCase):

    def test_logging_target_needs_an_admitting_policy(self):
        s3 = self.client("s3")
        account = self.client("sts").get_caller_identity()["Account"]
        for name in ("src", "logs"):
            s3.create_bucket(Bucket=name)
        offer = lambda status: s3.put_bucket_logging(Bucket="src", BucketLoggingStatus=status)
        self.assertEqual(self.error_code(lambda: offer(enabled_logging("logs", "logs/src/"))),
                         "AccessDenied")
        s3.put_bucket_policy(Bucket="logs", Policy=logging_policy("111111111111"))
        self.assertEqual(self.error_code(lambda: offer(enabled_logging("logs", "logs/src/"))),
                         "AccessDenied")
        self.assertEqual(self.error_code(lambda: offer(enabled_logging("src", "x/"))),
                         "InvalidArgument")
        grants = [{"Grantee": {"Type": "Group",
                               "URI": "http://acs.amazonaws.com/groups/global/AllUsers"},
                   "Permission": "READ"}]
        self.assertEqual(self.error_code(
            lambda: offer(enabled_logging("logs", "logs/src/", TargetGrants=grants))),
            "NotImplemented")
        self.assertNotIn("LoggingEnabled", s3.get_bucket_logging(Bucket="src"))

        s3.put_bucket_policy(Bucket="logs", Policy=logging_policy(account))
        status, out, err = self.aws(
            "s3api", "put-bucket-logging", "--bucket", "src", "--bucket-logging-status",
            json.dumps(enabled_logging("logs", "logs/src/")))
        self.assertEqual(status, 0, err)
        self.assertEqual(s3.get_bucket_logging(Bucket="src")["LoggingEnabled"],
                         {"TargetBucket": "logs", "TargetPrefix": "logs/src/"})
        # The GET leaves one log object under the prefix, with its own line.
        s3.put_object(Bucket="src", Key="a b.txt", Body=b"x")
        got = s3.get_object(Bucket="src", Key="a b.txt")
        self.assertEqual(got["Body"].read(), b"x")
        request_id = got["ResponseMetadata"]["RequestId"]
        line = re.compile(re.escape(f"{account} src [") +
                          r"\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \+0000" +
                          re.escape(f"] - - {request_id} REST.GET a+b.txt \"GET /src\" 200 "
                                    "- - - - - - - - -\n") + r"\Z")
        deadline = time.monotonic() + 30
        found = []
        while time.monotonic() < deadline and not found:
            listed = s3.list_objects_v2(Bucket="logs", Prefix="logs/src/").get("Contents", [])
            bodies = [s3.get_object(Bucket="logs", Key=entry["Key"])["Body"].read().decode()
                      for entry in listed]
            found = [body for body in bodies if f" {request_id} " in body]
            if not found:
                time.sleep(0.2)
        self.assertEqual(len(found), 1, "no log object for the GET")
        self.assertRegex(found[0], line)

    def test_replication_bad_input_is_refused_and_nothing_stored(self):
        s3 = self.client("s3")
        for name in ("rsrc", "dst"):
            s3.create_bucket(Bucket=name)
        role = "arn:aws:iam::000000000000:role/replicator"
        offer = lambda config: s3.put_bucket_replication(Bucket="rsrc",
                                                         ReplicationConfiguration=config)
        self.assertEqual(self.error_code(lambda: offer(replication(role))), "InvalidArgument")
        s3.put_bucket_versioning(Bucket="rsrc", VersioningConfiguration=ENABLED)
        s3.put_bucket_versioning(Bucket="dst", VersioningConfiguration=ENABLED)
        cases = [
            (replication(role, Destination={"Bucket": "arn:aws:s3:::rsrc"}), "InvalidArgument"),
            (replication(role, Destination={
                "Bucket": "arn:aws:s3:::dst",
                "ReplicationTime": {"Status": "Enabled", "Time": {"Minutes": 15}},
                "Metrics": {"Status": "Enabled", "EventThreshold": {"Minutes": 15}}}),
             "NotImplemented"),
            (replication(role, Destination={"Bucket": "arn:aws:s3:::dst",
                                            "StorageClass": "STANDARD"}), "NotImplemented"),
            (replication("arn:aws:iam::000000000000:user/u"), "InvalidArgument"),
        ]
        for config, code in cases:
            with self.subTest(config=config):
                self.assertEqual(self.error_code(lambda: offer(config)), code)
        status, out, err = self.aws(
            "s3api", "put-bucket-replication", "--bucket", "rsrc",
            "--replication-configuration",
            json.dumps({"Role": role, "Rules": [
                {"Status": "Enabled", "Priority": 1, "Filter": {"Prefix": ""},
                 "DeleteMarkerReplication": {"Status": "Disabled"},
                 "Destination": {"Bucket": "arn:aws:s3:::dst"}},
                {"Status": "Enabled", "Priority": 1, "Filter": {"Prefix": "b/"},
                 "DeleteMarkerReplication": {"Status": "Disabled"},
                 "Destination": {"Bucket": "arn:aws:s3:::dst"}}]}))
        self.assertNotEqual(status, 0)
        self.assertIn("InvalidArgument", err)
        self.assertEqual(self.error_code(lambda: s3.get_bucket_replication(Bucket="rsrc")),
                         "ReplicationConfigurationNotFoundError")


if __name__ == "__main__":
    unittest.main()
