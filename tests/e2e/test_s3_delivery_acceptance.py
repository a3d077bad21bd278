"""S3 logging and replication configurations as boto3 and the AWS CLI offer them: a logging
target is accepted once its bucket policy lets the S3 logging service put objects under the
prefix for this account, and then receives one log object per request, which itself raises no
event and no log line; it is refused into its own bucket, without a policy, for another account,
in another region, with Object Lock or with grants; a replication configuration is refused for
an unversioned source or destination, self replication, replication-time control, a role that
is not a role ARN and private metadata even in a comment. Nothing refused is stored.
"""

import base64
import hashlib
import json
import re
import shutil
import time
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import REGIONS
from test_s3_buckets import BucketServer

ENABLED = {"Status": "Enabled"}


def logging_policy(account):
    return json.dumps({"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Principal": {"Service": "logging.s3.amazonaws.com"},
         "Action": "s3:PutObject", "Resource": "arn:aws:s3:::logs/logs/src/*",
         "Condition": {"StringEquals": {"aws:SourceAccount": account}}}]})


def target_policy(bucket, prefix, account):
    return json.dumps({"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Principal": {"Service": "logging.s3.amazonaws.com"},
         "Action": "s3:PutObject", "Resource": f"arn:aws:s3:::{bucket}/{prefix}*",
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


    def signed_put(self, path, query, body):
        """A PUT of `body` to the S3 path signed with the server's keys; (status, body)."""
        url = f"{self.server.endpoint}{path}?{query}"
        headers = {"Content-MD5": base64.b64encode(hashlib.md5(body).digest()).decode()}
        request = botocore.awsrequest.AWSRequest(method="PUT", url=url, data=body,
                                                 headers=headers)
        botocore.auth.S3SigV4Auth(
            botocore.credentials.Credentials(self.server.access_key, self.server.secret_key),
            "s3", REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        status, _, reply = self.server.request("PUT", f"{path}?{query}", body=prepared.body,
                                               headers=dict(prepared.headers))
        return status, reply

    def test_more_refusals_store_nothing(self):
        s3 = self.client("s3")
        account = self.client("sts").get_caller_identity()["Account"]
        for name in ("more-src", "more-dst", "flat-dst"):
            s3.create_bucket(Bucket=name)
        for name in ("more-src", "more-dst"):
            s3.put_bucket_versioning(Bucket=name, VersioningConfiguration=ENABLED)
        role = "arn:aws:iam::000000000000:role/replicator"
        # An unversioned destination.
        unversioned = replication(role, Destination={"Bucket": "arn:aws:s3:::flat-dst"})
        self.assertEqual(self.error_code(lambda: s3.put_bucket_replication(
            Bucket="more-src", ReplicationConfiguration=unversioned)), "InvalidArgument")
        # Private replication metadata hidden in a comment.
        document = (
            b'<ReplicationConfiguration xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
            b"<Role>" + role.encode() + b"</Role><!-- LocalSourceAccessPoint -->"
            b"<Rule><Status>Enabled</Status><Priority>1</Priority><Filter><Prefix>docs/"
            b"</Prefix></Filter><DeleteMarkerReplication><Status>Disabled</Status>"
            b"</DeleteMarkerReplication><Destination><Bucket>arn:aws:s3:::more-dst</Bucket>"
            b"</Destination></Rule></ReplicationConfiguration>")
        status, reply = self.signed_put("/more-src", "replication", document)
        self.assertEqual(status, 400, reply)
        self.assertIn(b"Private replication metadata is not a public configuration", reply)
        self.assertEqual(self.error_code(lambda: s3.get_bucket_replication(Bucket="more-src")),
                         "ReplicationConfigurationNotFoundError")

        # Log targets in another region or with Object Lock.
        west = self.client("s3", region="us-west-2")
        west.create_bucket(Bucket="west-logs",
                           CreateBucketConfiguration={"LocationConstraint": "us-west-2"})
        west.put_bucket_policy(Bucket="west-logs", Policy=target_policy("west-logs", "l/",
                                                                        account))
        s3.create_bucket(Bucket="locked-logs", ObjectLockEnabledForBucket=True)
        s3.put_bucket_policy(Bucket="locked-logs", Policy=target_policy("locked-logs", "l/",
                                                                        account))
        for target in ("west-logs", "locked-logs"):
            with self.subTest(target=target):
                self.assertEqual(self.error_code(lambda: s3.put_bucket_logging(
                    Bucket="more-src", BucketLoggingStatus=enabled_logging(target, "l/"))),
                    "InvalidArgument")
        self.assertNotIn("LoggingEnabled", s3.get_bucket_logging(Bucket="more-src"))

    def test_a_log_object_raises_no_event_and_no_log_line(self):
        s3 = self.client("s3")
        sqs = self.client("sqs")
        account = self.client("sts").get_caller_identity()["Account"]
        for name in ("quiet-src", "quiet-logs", "quiet-audit"):
            s3.create_bucket(Bucket=name)
        s3.put_bucket_policy(Bucket="quiet-logs",
                             Policy=target_policy("quiet-logs", "q/", account))
        s3.put_bucket_policy(Bucket="quiet-audit",
                             Policy=target_policy("quiet-audit", "a/", account))
        queue = sqs.create_queue(QueueName="quiet-events")["QueueUrl"]
        queue_arn = sqs.get_queue_attributes(
            QueueUrl=queue, AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]
        s3.put_bucket_notification_configuration(
            Bucket="quiet-logs", NotificationConfiguration={"QueueConfigurations": [
                {"QueueArn": queue_arn, "Events": ["s3:ObjectCreated:*"]}]})
        s3.put_bucket_logging(Bucket="quiet-src",
                              BucketLoggingStatus=enabled_logging("quiet-logs", "q/"))
        s3.put_bucket_logging(Bucket="quiet-logs",
                              BucketLoggingStatus=enabled_logging("quiet-audit", "a/"))

        def listed(bucket, prefix):
            return [entry["Key"] for entry in
                    s3.list_objects_v2(Bucket=bucket, Prefix=prefix).get("Contents", [])]

        s3.head_bucket(Bucket="quiet-src")
        deadline = time.monotonic() + 30
        while not listed("quiet-logs", "q/") and time.monotonic() < deadline:
            time.sleep(0.2)
        log_keys = listed("quiet-logs", "q/")
        self.assertTrue(log_keys, "no log object")
        # A request's own object after it: its event and its log line come, the log object's
        # never do.
        s3.put_object(Bucket="quiet-logs", Key="control", Body=b"c")
        events = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not any("control" in e for e in events):
            for message in sqs.receive_message(QueueUrl=queue, MaxNumberOfMessages=10,
                                               WaitTimeSeconds=1).get("Messages", []):
                events.append(message["Body"])
        keys = [record["s3"]["object"]["key"] for body in events
                for record in json.loads(body).get("Records", [])]
        self.assertIn("control", keys)
        self.assertFalse([key for key in keys if key.startswith("q/")], keys)
        lines = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not any(" control " in l for l in lines):
            lines = [s3.get_object(Bucket="quiet-audit", Key=key)["Body"].read().decode()
                     for key in listed("quiet-audit", "a/")]
            time.sleep(0.2)
        self.assertTrue(any(" control " in line for line in lines), lines)
        for key in log_keys:
            self.assertFalse([line for line in lines if key in line], lines)

if __name__ == "__main__":
    unittest.main()
