"""Replication under enforcement "all" through boto3: a user confined to her own bucket cannot
hand replication the root's role (s3:* on every bucket) to overwrite the root's object, and can
once she may pass that role; the role's hand-over is decided with "iam:PassedToService" S3."""
import json
import time
import unittest

import botocore.config
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, class_server, close_class_server, plant, session
from test_authorization import iam_settings

TRUST = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Principal": {"Service": "s3.amazonaws.com"},
     "Action": "sts:AssumeRole"}]})
ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/everything"
ENABLED = {"Status": "Enabled"}


def policy(*statements):
    return json.dumps({"Version": "2012-10-17", "Statement": list(statements)})


def replication(destination):
    return {"Role": ROLE, "Rules": [{"ID": "all", "Status": "Enabled", "Priority": 1,
                                     "Filter": {"Prefix": ""},
                                     "DeleteMarkerReplication": {"Status": "Disabled"},
                                     "Destination": {"Bucket": f"arn:aws:s3:::{destination}"}}]}


class ReplicationRoleTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-replication-roles-", iam=iam_settings("all")) as data:
            cls.server.start().stop()  # makes the data directory and its master key
            cls.mallory = plant("user", data, "mallory")
            cls.server.start()
        iam = cls.server.client("iam")
        iam.create_role(RoleName="everything", AssumeRolePolicyDocument=TRUST)
        iam.put_role_policy(RoleName="everything", PolicyName="all", PolicyDocument=policy(
            {"Effect": "Allow", "Action": "s3:*", "Resource": "*"}))
        iam.put_user_policy(UserName="mallory", PolicyName="own", PolicyDocument=policy(
            {"Effect": "Allow", "Action": "s3:*",
             "Resource": ["arn:aws:s3:::mallory", "arn:aws:s3:::mallory/*"]}))
        cls.root = cls.server.client("s3")
        for bucket in ("mallory", "settings"):
            cls.root.create_bucket(Bucket=bucket)
            cls.root.put_bucket_versioning(Bucket=bucket, VersioningConfiguration=ENABLED)
        cls.root.put_object(Bucket="settings", Key="config.json", Body=b'{"safe": true}')

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def mallory_s3(self):
        return session().client(
            "s3", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=self.mallory["key"], aws_secret_access_key=self.mallory["secret"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

    def config_body(self):
        return self.root.get_object(Bucket="settings", Key="config.json")["Body"].read()

    def test_replication_needs_pass_role_for_s3_on_its_role(self):
        s3 = self.mallory_s3()
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            s3.put_bucket_replication(Bucket="mallory",
                                      ReplicationConfiguration=replication("settings"))
        error = caught.exception.response
        self.assertEqual((error["ResponseMetadata"]["HTTPStatusCode"], error["Error"]["Code"]),
                         (403, "AccessDenied"))
        with self.assertRaises(botocore.exceptions.ClientError) as absent:
            self.root.get_bucket_replication(Bucket="mallory")
        self.assertEqual(absent.exception.response["Error"]["Code"],
                         "ReplicationConfigurationNotFoundError")
        s3.put_object(Bucket="mallory", Key="config.json", Body=b'{"safe": false}')
        self.assertEqual(self.config_body(), b'{"safe": true}')

        # The right to pass the role to another service does not pass it to S3.
        iam = self.server.client("iam")
        iam.put_user_policy(UserName="mallory", PolicyName="pass", PolicyDocument=policy(
            {"Effect": "Allow", "Action": "iam:PassRole", "Resource": ROLE,
             "Condition": {"StringEquals": {"iam:PassedToService": "lambda.amazonaws.com"}}}))
        with self.assertRaises(botocore.exceptions.ClientError) as elsewhere:
            s3.put_bucket_replication(Bucket="mallory",
                                      ReplicationConfiguration=replication("settings"))
        self.assertEqual(elsewhere.exception.response["Error"]["Code"], "AccessDenied")

        iam.put_user_policy(UserName="mallory", PolicyName="pass", PolicyDocument=policy(
            {"Effect": "Allow", "Action": "iam:PassRole", "Resource": ROLE,
             "Condition": {"StringEquals": {"iam:PassedToService": "s3.amazonaws.com"}}}))
        s3.put_bucket_replication(Bucket="mallory",
                                  ReplicationConfiguration=replication("settings"))
        s3.put_object(Bucket="mallory", Key="config.json", Body=b'{"replicated": true}')
        deadline = time.monotonic() + 30
        while self.config_body() != b'{"replicated": true}' and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.config_body(), b'{"replicated": true}')


if __name__ == "__main__":
    unittest.main()
