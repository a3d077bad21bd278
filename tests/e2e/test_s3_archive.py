"""Archive storage classes, restores and lifecycle configurations as boto3 and the AWS CLI see
them, on a server whose archive role (created by the test) trusts S3 and may restore and write:
a GLACIER object heads but refuses reads until a restore has run in the background; a second
restore of the restored copy answers 200 and one while pending 409; the lifecycle pass (its first
run 30 s after start) expires tmp/ behind delete markers, with the expirations sent to a queue,
and moves cold/ to GLACIER; lifecycle configurations are stored, read back and deleted, and every
broken one is refused with nothing stored.
"""

import base64
import hashlib
import json
import shutil
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, ServerTestCase, error_of, poll
from iam_cli import aws_cli

ROLE = "archiver"
ROLE_ARN = f"arn:aws:iam::{ACCOUNT_ID}:role/{ROLE}"
INVALID = "Invalid lifecycle configuration"


class ArchiveTest(ServerTestCase):
    server_config = {"s3": {"archive_role": ROLE_ARN}}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        iam = cls.server.client("iam")
        iam.create_role(RoleName=ROLE, AssumeRolePolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Principal": {"Service": "s3.amazonaws.com"},
                           "Action": "sts:AssumeRole"}]}))
        iam.put_role_policy(RoleName=ROLE, PolicyName="archive", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": ["s3:RestoreObject", "s3:PutObject"],
                           "Resource": "*"}]}))
        cls.s3 = cls.server.client("s3")

    def signed_put(self, path, body, headers=None):
        """(status, body) of a PUT signed as the root, with the bytes exactly as given."""
        url = self.server.endpoint + path
        request = botocore.awsrequest.AWSRequest(method="PUT", url=url, data=body, headers={
            "Content-MD5": base64.b64encode(hashlib.md5(body).digest()).decode(),
            **(headers or {})})
        credentials = botocore.credentials.Credentials(self.server.access_key,
                                                       self.server.secret_key)
        botocore.auth.S3SigV4Auth(credentials, "s3", REGIONS[0]).add_auth(request)
        status, _, reply = self.server.request("PUT", path, body, dict(request.headers.items()))
        return status, reply

    def cli(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments)

    def test_glacier_object_restores_in_the_background(self):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        self.s3.create_bucket(Bucket="cold")
        self.cli("s3api", "put-object", "--bucket", "cold", "--key", "a", "--storage-class",
                 "GLACIER", "--body", __file__)
        self.assertEqual(error_of(lambda: self.s3.get_object(Bucket="cold", Key="a")),
                         ("InvalidObjectState", "Object is archived; restore it before reading",
                          403))
        head = self.cli("s3api", "head-object", "--bucket", "cold", "--key", "a")
        self.assertEqual(head["StorageClass"], "GLACIER")
        self.assertNotIn("Restore", head)

        reply = self.s3.restore_object(Bucket="cold", Key="a", RestoreRequest={"Days": 1})
        self.assertEqual(reply["ResponseMetadata"]["HTTPStatusCode"], 202)
        self.assertEqual(self.s3.head_object(Bucket="cold", Key="a")["Restore"],
                         'ongoing-request="true"')
        self.assertEqual(
            error_of(lambda: self.s3.restore_object(Bucket="cold", Key="a",
                                                    RestoreRequest={"Days": 1})),
            ("RestoreAlreadyInProgress", "A restore is already running", 409))
        restored = poll(lambda: "expiry-date" in self.s3.head_object(
            Bucket="cold", Key="a").get("Restore", ""))
        self.assertTrue(restored)
        status = self.s3.head_object(Bucket="cold", Key="a")["Restore"]
        self.assertRegex(status, r'^ongoing-request="false", expiry-date="\w{3}, \d{2} \w{3} '
                                 r'\d{4} 00:00:00 GMT"$')
        with open(__file__, "rb") as source:
            self.assertEqual(self.s3.get_object(Bucket="cold", Key="a")["Body"].read(),
                             source.read())
        again = self.s3.restore_object(Bucket="cold", Key="a", RestoreRequest={"Days": 2})
        self.assertEqual(again["ResponseMetadata"]["HTTPStatusCode"], 200)

    def test_the_lifecycle_pass_expires_and_transitions(self):
        sqs = self.server.client("sqs")
        url = sqs.create_queue(QueueName="expirations")["QueueUrl"]
        arn = sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["QueueArn"])[
            "Attributes"]["QueueArn"]
        self.s3.create_bucket(Bucket="aged")
        self.s3.put_bucket_versioning(Bucket="aged", VersioningConfiguration={"Status": "Enabled"})
        self.s3.put_bucket_notification_configuration(Bucket="aged", NotificationConfiguration={
            "QueueConfigurations": [{"QueueArn": arn,
                                     "Events": ["s3:LifecycleExpiration:*"]}]})
        for key in ("tmp/a", "tmp/b", "cold/c", "keep/d"):
            self.s3.put_object(Bucket="aged", Key=key, Body=b"x")
        self.cli("s3api", "put-bucket-lifecycle-configuration", "--bucket", "aged",
                 "--lifecycle-configuration", json.dumps({"Rules": [
                     {"ID": "tmp", "Status": "Enabled", "Filter": {"Prefix": "tmp/"},
                      "Expiration": {"Date": "2020-01-01T00:00:00Z"}},
                     {"ID": "cold", "Status": "Enabled", "Filter": {"Prefix": "cold/"},
                      "Transitions": [{"Date": "2020-01-01T00:00:00Z",
                                       "StorageClass": "GLACIER"}]}]}))
        # The first pass runs 30 s after the server started.
        poll(lambda: not self.s3.list_objects_v2(Bucket="aged", Prefix="tmp/").get("Contents")
             and self.s3.head_object(Bucket="aged", Key="cold/c").get("StorageClass")
             == "GLACIER", deadline=60)
        versions = self.s3.list_object_versions(Bucket="aged", Prefix="tmp/")
        self.assertEqual(sorted(v["Key"] for v in versions["Versions"]), ["tmp/a", "tmp/b"])
        self.assertEqual(sorted(m["Key"] for m in versions["DeleteMarkers"]), ["tmp/a", "tmp/b"])
        self.assertNotIn("StorageClass", self.s3.head_object(Bucket="aged", Key="keep/d"))
        names = []

        def received():
            for message in sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                               WaitTimeSeconds=1).get("Messages", []):
                body = json.loads(message["Body"])
                names.extend((r["eventName"], r["s3"]["object"]["key"])
                             for r in body.get("Records", []))
            return len(names) >= 2

        poll(received, deadline=30)
        self.assertEqual(sorted(names), [("LifecycleExpiration:DeleteMarkerCreated", "tmp/a"),
                                         ("LifecycleExpiration:DeleteMarkerCreated", "tmp/b")])

    def test_restore_refusals(self):
        self.s3.create_bucket(Bucket="tiers")
        self.s3.put_object(Bucket="tiers", Key="plain", Body=b"x")
        self.s3.put_object(Bucket="tiers", Key="deep", Body=b"x", StorageClass="DEEP_ARCHIVE")
        cases = [
            ("plain", {"Days": 36501}, ("InvalidArgument", "Invalid restore days or tier", 400)),
            ("deep", {"Days": 1, "GlacierJobParameters": {"Tier": "standard"}},
             ("InvalidArgument", "Invalid restore days or tier", 400)),
            ("plain", {"Days": 1},
             ("InvalidObjectState", "Object does not require restore", 403)),
            ("deep", {"Days": 1, "GlacierJobParameters": {"Tier": "Expedited"}},
             ("InvalidTier", "Expedited restore is unavailable for deep archive", 400)),
        ]
        for key, request, expected in cases:
            with self.subTest(key=key, request=request):
                self.assertEqual(error_of(lambda: self.s3.restore_object(
                    Bucket="tiers", Key=key, RestoreRequest=request)), expected)
        self.assertEqual(
            error_of(lambda: self.s3.put_object(Bucket="tiers", Key="k", Body=b"x",
                                                Metadata={}, StorageClass="REDUCED_REDUNDANCY")),
            ("InvalidStorageClass", "Unsupported local storage class", 400))
        status, body = self.signed_put("/tiers/state", b"x",
                                       {"x-amz-restore": 'ongoing-request="false"'})
        self.assertEqual(status, 400)
        self.assertIn(b"Archive state is managed by S3", body)
        self.assertEqual(error_of(lambda: self.s3.head_object(Bucket="tiers", Key="state"))[2],
                         404)

    def test_lifecycle_configuration_is_stored_read_and_deleted(self):
        self.s3.create_bucket(Bucket="rules")
        configuration = {"Rules": [
            {"ID": "tmp", "Status": "Enabled", "Filter": {"Prefix": "tmp/"},
             "Expiration": {"Date": "2020-01-01T00:00:00Z"}},
            {"ID": "cold", "Status": "Enabled", "Filter": {"Prefix": "cold/"},
             "Transitions": [{"Date": "2020-01-01T00:00:00Z", "StorageClass": "GLACIER"}]}]}
        self.s3.put_bucket_lifecycle_configuration(Bucket="rules",
                                                   LifecycleConfiguration=configuration)
        rules = self.s3.get_bucket_lifecycle_configuration(Bucket="rules")["Rules"]
        self.assertEqual([rule["ID"] for rule in rules], ["tmp", "cold"])
        self.assertEqual(rules[1]["Transitions"][0]["StorageClass"], "GLACIER")
        reply = self.s3.delete_bucket_lifecycle(Bucket="rules")
        self.assertEqual(reply["ResponseMetadata"]["HTTPStatusCode"], 204)
        self.assertEqual(error_of(lambda: self.s3.get_bucket_lifecycle_configuration(
            Bucket="rules"))[0], "NoSuchLifecycleConfiguration")

    def test_broken_lifecycle_configurations_store_nothing(self):
        self.s3.create_bucket(Bucket="broken")

        def rule(**fields):
            return {"Status": "Enabled", "Filter": {"Prefix": ""}, **fields}

        expire = {"Expiration": {"Days": 1}}
        cases = [
            ("no rules", [], "MalformedXML"),
            ("1001 rules", [rule(ID=str(n), **expire) for n in range(1001)], "MalformedXML"),
            ("days 0", [rule(Expiration={"Days": 0})], "MalformedXML"),
            ("days with date", [rule(Expiration={"Days": 1, "Date": "2020-01-01T00:00:00Z"})],
             "MalformedXML"),
            ("tag key 129", [{"Status": "Enabled", "Filter": {"Tag": {"Key": "k" * 129,
                                                                      "Value": "v"}}, **expire}],
             "MalformedXML"),
            ("size bounds", [{"Status": "Enabled", "Filter": {"And": {
                "ObjectSizeGreaterThan": 100, "ObjectSizeLessThan": 100}}, **expire}],
             "MalformedXML"),
            ("equal transition days", [rule(Transitions=[
                {"Days": 5, "StorageClass": "GLACIER"},
                {"Days": 5, "StorageClass": "DEEP_ARCHIVE"}])], "MalformedXML"),
            ("transition to STANDARD",
             [rule(Transitions=[{"Days": 5, "StorageClass": "STANDARD"}])], "MalformedXML"),
            ("REDUCED_REDUNDANCY",
             [rule(Transitions=[{"Days": 5, "StorageClass": "REDUCED_REDUNDANCY"}])],
             "InvalidStorageClass"),
        ]
        for name, rules, code in cases:
            with self.subTest(name):
                error = error_of(lambda: self.s3.put_bucket_lifecycle_configuration(
                    Bucket="broken", LifecycleConfiguration={"Rules": rules}))
                self.assertEqual(error[0], code)
                if code == "MalformedXML":
                    self.assertEqual(error[1:], (INVALID, 400))
        doctype = (b'<!DOCTYPE x><LifecycleConfiguration><Rule><Status>Enabled</Status>'
                   b'<Expiration><Days>1</Days></Expiration></Rule></LifecycleConfiguration>')
        status, body = self.signed_put("/broken?lifecycle", doctype)
        self.assertEqual(status, 400)
        self.assertIn(INVALID.encode(), body)
        self.assertEqual(error_of(lambda: self.s3.get_bucket_lifecycle_configuration(
            Bucket="broken"))[0], "NoSuchLifecycleConfiguration")


class NoArchiveRoleTest(ServerTestCase):
    def test_transitions_and_restores_need_the_archive_role(self):
        s3 = self.server.client("s3")
        s3.create_bucket(Bucket="plain")
        s3.put_object(Bucket="plain", Key="g", Body=b"x", StorageClass="GLACIER")
        self.assertEqual(
            error_of(lambda: s3.put_bucket_lifecycle_configuration(
                Bucket="plain", LifecycleConfiguration={"Rules": [
                    {"Status": "Enabled", "Filter": {"Prefix": ""},
                     "Transitions": [{"Days": 1, "StorageClass": "GLACIER"}]}]})),
            ("NotImplemented", "Lifecycle transition worker capability is not configured", 501))
        self.assertEqual(
            error_of(lambda: s3.restore_object(Bucket="plain", Key="g",
                                               RestoreRequest={"Days": 1})),
            ("NotImplemented", "Archive worker capability is not configured", 501))


if __name__ == "__main__":
    unittest.main()
