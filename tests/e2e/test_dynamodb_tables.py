"""DynamoDB tables end to end: the AWS CLI creates a table with a global index, waits for it to
become ACTIVE, describes, refuses a duplicate and deletes it; regions keep their own tables;
boto3's ListTables paginator pages over the tables in byte order; nothing is kept over a restart;
bad definitions are refused and create nothing; and under enforcement "all" an IAM user is
decided by her policies on the table, whatever account the table ARN she names carries.
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import boto3
import botocore.config
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, Server, plant
from test_authorization import iam_settings

EAST = "us-east-1"
EU = "eu-west-1"

MUSIC = [
    "--attribute-definitions", "AttributeName=Artist,AttributeType=S",
    "AttributeName=SongTitle,AttributeType=S", "AttributeName=Album,AttributeType=S",
    "--key-schema", "AttributeName=Artist,KeyType=HASH", "AttributeName=SongTitle,KeyType=RANGE",
    "--global-secondary-indexes",
    '[{"IndexName":"ByAlbum","KeySchema":[{"AttributeName":"Album","KeyType":"HASH"}],'
    '"Projection":{"ProjectionType":"ALL"}}]',
    "--billing-mode", "PAY_PER_REQUEST",
]


class TableServer:
    """A server under enforcement "all", with the IAM user "alice" planted when `with_user`."""

    with_user = False

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="quoravin-ddb-tables-")
        data_dir = os.path.join(cls.temp, "data")
        cls.server = Server(config={"data_dir": data_dir, "iam": iam_settings("all")})
        try:
            if cls.with_user:
                cls.server.start().stop()  # makes the data directory and its master key
                cls.user = plant("user", data_dir, "alice")
            cls.server.start()
        except BaseException:
            cls.server.close()
            shutil.rmtree(cls.temp, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.temp, ignore_errors=True)

    def client(self, service="dynamodb", region=EAST, caller=None):
        key, secret = ((self.server.access_key, self.server.secret_key) if caller is None
                       else (caller["key"], caller["secret"]))
        return boto3.session.Session().client(
            service, region_name=region, endpoint_url=self.server.endpoint,
            aws_access_key_id=key, aws_secret_access_key=secret,
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

    def aws(self, *arguments, region=EAST):
        """The AWS CLI against the server; (exit status, standard output, standard error)."""
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=region,
                   AWS_MAX_ATTEMPTS="1", AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull)
        done = subprocess.run(["aws", "--endpoint-url", self.server.endpoint, "--output", "json",
                               *arguments], env=env, capture_output=True, text=True, timeout=180)
        return done.returncode, done.stdout, done.stderr

    def aws_json(self, *arguments, region=EAST):
        status, out, err = self.aws(*arguments, region=region)
        self.assertEqual(status, 0, err)
        return json.loads(out)

    def refusal(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        return caught.exception.response

    def table_names(self, region=EAST):
        return self.client(region=region).list_tables()["TableNames"]


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class TableLifecycleTest(TableServer, unittest.TestCase):

    def test_a_table_from_creation_to_removal(self):
        created = self.aws_json("dynamodb", "create-table", "--table-name", "Music", *MUSIC)
        table = created["TableDescription"]
        arn = f"arn:aws:dynamodb:{EAST}:{ACCOUNT_ID}:table/Music"
        self.assertEqual(table["TableStatus"], "CREATING")
        self.assertEqual(table["TableArn"], arn)
        self.assertEqual(table["GlobalSecondaryIndexes"][0]["IndexArn"], arn + "/index/ByAlbum")

        status, _, err = self.aws("dynamodb", "wait", "table-exists", "--table-name", "Music")
        self.assertEqual(status, 0, err)
        described = self.aws_json("dynamodb", "describe-table", "--table-name", "Music")["Table"]
        self.assertEqual(described["TableStatus"], "ACTIVE")
        self.assertEqual(described["GlobalSecondaryIndexes"][0]["IndexStatus"], "ACTIVE")
        self.assertEqual(described["ItemCount"], 0)

        status, _, err = self.aws("dynamodb", "create-table", "--table-name", "Music", *MUSIC)
        self.assertNotEqual(status, 0)
        self.assertIn("ResourceInUseException", err)
        self.assertIn("Table already exists: Music", err)

        # The same name in another region is another table.
        elsewhere = self.aws_json("dynamodb", "create-table", "--table-name", "Music", *MUSIC,
                                  region=EU)["TableDescription"]
        self.assertEqual(elsewhere["TableArn"], f"arn:aws:dynamodb:{EU}:{ACCOUNT_ID}:table/Music")
        self.assertNotEqual(elsewhere["TableId"], described["TableId"])

        deleted = self.aws_json("dynamodb", "delete-table", "--table-name", "Music")
        self.assertEqual(deleted["TableDescription"]["TableStatus"], "DELETING")
        status, _, err = self.aws("dynamodb", "wait", "table-not-exists", "--table-name", "Music")
        self.assertEqual(status, 0, err)
        status, _, err = self.aws("dynamodb", "describe-table", "--table-name", "Music")
        self.assertNotEqual(status, 0)
        self.assertIn("Requested resource not found: Table: Music not found", err)
        self.assertEqual(self.table_names(EU), ["Music"])

    def test_a_protected_table_is_not_deleted(self):
        self.aws_json("dynamodb", "create-table", "--table-name", "Kept", *MUSIC,
                      "--deletion-protection-enabled")
        status, _, err = self.aws("dynamodb", "wait", "table-exists", "--table-name", "Kept")
        self.assertEqual(status, 0, err)
        status, _, err = self.aws("dynamodb", "delete-table", "--table-name", "Kept")
        self.assertNotEqual(status, 0)
        self.assertIn("Resource cannot be deleted as it is currently protected against deletion. "
                      "Disable deletion protection first.", err)
        self.assertIn("Kept", self.table_names())

    def test_bad_definitions_create_nothing(self):
        before = self.table_names()
        hash_only_local = [
            "--attribute-definitions", "AttributeName=pk,AttributeType=S",
            "AttributeName=other,AttributeType=S",
            "--key-schema", "AttributeName=pk,KeyType=HASH",
            "--local-secondary-indexes",
            '[{"IndexName":"ByOther","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},'
            '{"AttributeName":"other","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}}]',
            "--billing-mode", "PAY_PER_REQUEST"]
        cases = [
            (["--attribute-definitions", "AttributeName=pk,AttributeType=S",
              "--key-schema", "AttributeName=pk,KeyType=HASH"],
             "ValidationException",
             "One or more parameter values were invalid: ReadCapacityUnits and "
             "WriteCapacityUnits must both be specified when BillingMode is PROVISIONED"),
            (["--attribute-definitions", "AttributeName=pk,AttributeType=S",
              "AttributeName=unused,AttributeType=N",
              "--key-schema", "AttributeName=pk,KeyType=HASH", "--billing-mode",
              "PAY_PER_REQUEST"],
             "ValidationException",
             "One or more parameter values were invalid: Number of attributes in KeySchema does "
             "not exactly match number of attributes defined in AttributeDefinitions"),
            (hash_only_local, "ValidationException",
             "One or more parameter values were invalid: Table KeySchema does not have a range "
             "key, which is required when specifying a LocalSecondaryIndex"),
            (MUSIC + ["--stream-specification", "StreamEnabled=true,StreamViewType=KEYS_ONLY"],
             "NotImplemented", "StreamSpecification"),
        ]
        for arguments, code, message in cases:
            status, _, err = self.aws("dynamodb", "create-table", "--table-name", "Bad",
                                      *arguments)
            self.assertNotEqual(status, 0, arguments)
            self.assertIn(f"({code})", err)
            self.assertIn(message, err)
        self.assertEqual(self.table_names(), before)


class TablePagesTest(TableServer, unittest.TestCase):

    def test_pages_over_every_table_and_nothing_survives_a_restart(self):
        dynamodb = self.client()
        names = ["b-table", "Beta", "a-table", "Alpha", "c-table"]
        for name in names:
            dynamodb.create_table(TableName=name, BillingMode="PAY_PER_REQUEST",
                                  AttributeDefinitions=[{"AttributeName": "pk",
                                                         "AttributeType": "S"}],
                                  KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}])
        seen = []
        pages = dynamodb.get_paginator("list_tables").paginate(
            PaginationConfig={"PageSize": 2})
        for page in pages:
            self.assertLessEqual(len(page["TableNames"]), 2)
            seen += page["TableNames"]
        self.assertEqual(seen, sorted(names))
        self.assertEqual(seen, ["Alpha", "Beta", "a-table", "b-table", "c-table"])

        endpoints = dynamodb.describe_endpoints()["Endpoints"]
        self.assertEqual(endpoints, [{"Address": f"127.0.0.1:{self.server.port}",
                                      "CachePeriodInMinutes": 1440}])

        self.server.stop()
        self.server.start()
        self.assertEqual(self.client().list_tables()["TableNames"], [])


class UserTablesTest(TableServer, unittest.TestCase):
    with_user = True

    def test_a_user_is_decided_on_the_real_table(self):
        iam = self.client("iam")
        music = f"arn:aws:dynamodb:{EAST}:{ACCOUNT_ID}:table/Music"
        iam.put_user_policy(UserName="alice", PolicyName="music", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow",
                           "Action": ["dynamodb:CreateTable", "dynamodb:DescribeTable"],
                           "Resource": music}]}))
        dynamodb = self.client(caller=self.user)
        created = dynamodb.create_table(
            TableName="Music", BillingMode="PAY_PER_REQUEST",
            AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"}],
            KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}])
        self.assertEqual(created["TableDescription"]["TableArn"], music)

        refused = self.refusal(lambda: dynamodb.create_table(
            TableName="Other", BillingMode="PAY_PER_REQUEST",
            AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"}],
            KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}]))
        self.assertEqual(refused["Error"]["Code"], "AccessDeniedException")
        self.assertEqual(refused["ResponseMetadata"]["HTTPStatusCode"], 403)
        self.assertNotIn("Other", self.table_names())

        foreign = f"arn:aws:dynamodb:{EAST}:999999999999:table/Music"
        self.assertEqual(dynamodb.describe_table(TableName=foreign)["Table"]["TableArn"], music)
        iam.put_user_policy(UserName="alice", PolicyName="deny", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Deny", "Action": "dynamodb:DescribeTable",
                           "Resource": music}]}))
        refused = self.refusal(lambda: dynamodb.describe_table(TableName=foreign))
        self.assertEqual(refused["Error"]["Code"], "AccessDeniedException")
        self.assertEqual(refused["ResponseMetadata"]["HTTPStatusCode"], 403)


if __name__ == "__main__":
    unittest.main()
