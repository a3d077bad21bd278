"""The policy decisions in the audit events of S3 calls under enforcement "all", for an IAM user
whose permissions boundary narrows its own policy: an object PUT and GET, whose bodies the
gateway streams, record the same decisions as a buffered PUT of the object's tags and as a
bucket PUT read back through `aws cloudtrail lookup-events`; a GET that the boundary refuses
records its refusal. Object calls are data events, which LookupEvents never returns: they are
read from the audit journal."""

import json
import time
import types
import unittest

import botocore.config
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, class_server, close_class_server, session
from iam_cli import IamCli
from test_authorization import iam_settings
from test_delivery import frames

USER_ARN = f"arn:aws:iam::{ACCOUNT_ID}:user/uma"
EVERYTHING = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": "s3:*", "Resource": "*"}]})
# The boundary lets everything through but reading under "sealed/".
BOUNDARY = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": "s3:*", "Resource": "*"},
    {"Effect": "Deny", "Action": "s3:GetObject", "Resource": "arn:aws:s3:::decided/sealed/*"}]})


def allowed(action, resource):
    return {"decision": "Allowed", "enforced": True,
            "targets": [{"action": action, "decision": "Allowed", "resource": resource}]}


class StreamedDecisions(IamCli, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-decisions-", iam=iam_settings("all")) as data_dir:
            # Where the journal lives, as test_delivery.frames reads it.
            cls.journal = types.SimpleNamespace(data_dir=data_dir)
            cls.server.start()
        super().setUpClass()
        cls.iam.create_user(UserName="uma")
        cls.iam.put_user_policy(UserName="uma", PolicyName="s3", PolicyDocument=EVERYTHING)
        boundary = cls.iam.create_policy(PolicyName="bounded", PolicyDocument=BOUNDARY)
        cls.iam.put_user_permissions_boundary(UserName="uma",
                                              PermissionsBoundary=boundary["Policy"]["Arn"])
        cls.key = cls.iam.create_access_key(UserName="uma")["AccessKey"]
        cls.s3 = session().client(
            "s3", region_name=REGIONS[0], endpoint_url=cls.server.endpoint,
            aws_access_key_id=cls.key["AccessKeyId"],
            aws_secret_access_key=cls.key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        cls.s3.create_bucket(Bucket="decided")

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def events(self):
        """The audit events in the journal, oldest first."""
        return [frame["record"]["payload"] for frame in frames(self.journal)
                if frame["frame"] == "Put" and frame["record"]["kind"] == "audit"]

    def authorization(self, call, name):
        """The authorization record of the one event named `name` that `call` leaves."""
        before = len(self.events())
        try:
            response = call()
            if "Body" in response:
                response["Body"].read()
        except botocore.exceptions.ClientError:
            pass
        # The journal's frames reach its file in groups, within a fraction of a second.
        deadline = time.monotonic() + 30
        while True:
            left = [event for event in self.events()[before:] if event["eventName"] == name]
            if left or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(len(left), 1, left)
        self.assertEqual(left[0]["userIdentity"]["arn"], USER_ARN, left[0])
        return left[0]["quoravin"]["authorization"]

    def test_streamed_object_calls_record_the_decisions_of_buffered_ones(self):
        # A bucket PUT, read back as the CLI reads it.
        self.s3.put_bucket_tagging(Bucket="decided",
                                   Tagging={"TagSet": [{"Key": "team", "Value": "a"}]})
        found = self.aws("cloudtrail", "lookup-events", "--lookup-attributes",
                         "AttributeKey=EventName,AttributeValue=PutBucketTagging")["Events"]
        self.assertEqual(len(found), 1, found)
        listed = json.loads(found[0]["CloudTrailEvent"])
        self.assertEqual(listed["userIdentity"]["arn"], USER_ARN)
        self.assertEqual(listed["quoravin"]["authorization"],
                         allowed("s3:PutBucketTagging", "arn:aws:s3:::decided"))

        cases = [
            ("PutObject", lambda: self.s3.put_object(Bucket="decided", Key="open/k",
                                                     Body=b"x" * 70_000)),
            ("GetObject", lambda: self.s3.get_object(Bucket="decided", Key="open/k")),
            # Not streamed: its body is read whole before the call goes on.
            ("PutObjectTagging", lambda: self.s3.put_object_tagging(
                Bucket="decided", Key="open/k",
                Tagging={"TagSet": [{"Key": "kind", "Value": "b"}]})),
        ]
        for name, call in cases:
            with self.subTest(name):
                self.assertEqual(self.authorization(call, name),
                                 allowed("s3:" + name, "arn:aws:s3:::decided/open/k"))

    def test_a_streamed_get_that_the_boundary_refuses_records_the_refusal(self):
        self.s3.put_object(Bucket="decided", Key="sealed/k", Body=b"secret")
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            self.s3.get_object(Bucket="decided", Key="sealed/k")
        response = caught.exception.response
        self.assertEqual(response["ResponseMetadata"]["HTTPStatusCode"], 403)
        self.assertEqual(response["Error"]["Code"], "AccessDenied")
        authorization = self.authorization(
            lambda: self.s3.get_object(Bucket="decided", Key="sealed/k"), "GetObject")
        self.assertTrue(authorization["enforced"], authorization)
        self.assertNotEqual(authorization["decision"], "Allowed", authorization)
        self.assertEqual([target["action"] for target in authorization["targets"]],
                         ["s3:GetObject"], authorization)


if __name__ == "__main__":
    unittest.main()
