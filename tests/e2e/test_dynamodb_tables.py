"""DynamoDB tables end to end: the AWS CLI creates a table with a global index, waits for it to
become ACTIVE, describes, refuses a duplicate and deletes it; regions keep their own tables;
boto3's ListTables paginator pages over the tables in byte order; nothing is kept over a restart;
bad definitions are refused and create nothing; and under enforcement "all" an IAM user is
decided by her policies on the table, whatever account the table ARN she names carries.
"""

import json
import os
import shutil
import unittest

from harness import ACCOUNT_ID, ServerTestCase
from test_authorization import EnforcedServer, iam_settings
import warm_cli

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


class TableClients:
    """Clients of a server that runs under enforcement "all", signed with its root."""

    server_config = {"iam": iam_settings("all")}

    def client(self, region=EAST):
        return self.server.client("dynamodb", region=region)

    def aws(self, *arguments, region=EAST):
        """The AWS CLI against the server; (exit status, standard output, standard error)."""
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=region,
                   AWS_MAX_ATTEMPTS="1", AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull)
        done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, "--output", "json",
                             *arguments], env=env, capture_output=True, text=True, timeout=180)
        return done.returncode, done.stdout, done.stderr

    def aws_json(self, *arguments, region=EAST):
        status, out, err = self.aws(*arguments, region=region)
        self.assertEqual(status, 0, err)
        return json.loads(out)

    def table_names(self, region=EAST):
        return self.client(region=region).list_tables()["TableNames"]


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class TableLifecycleTest(TableClients, ServerTestCase):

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
        ]
        for arguments, code, message in cases:
            status, _, err = self.aws("dynamodb", "create-table", "--table-name", "Bad",
                                      *arguments)
            self.assertNotEqual(status, 0, arguments)
            self.assertIn(f"({code})", err)
            self.assertIn(message, err)
        self.assertEqual(self.table_names(), before)


class TablePagesTest(TableClients, ServerTestCase):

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


class UserTablesTest(EnforcedServer, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.start_server("all")

    def test_a_user_is_decided_on_the_real_table(self):
        iam = self.client("iam")
        music = f"arn:aws:dynamodb:{EAST}:{ACCOUNT_ID}:table/Music"
        iam.put_user_policy(UserName="alice", PolicyName="music", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow",
                           "Action": ["dynamodb:CreateTable", "dynamodb:DescribeTable"],
                           "Resource": music}]}))
        dynamodb = self.client("dynamodb", caller=self.alice)
        definition = {"BillingMode": "PAY_PER_REQUEST",
                      "AttributeDefinitions": [{"AttributeName": "pk", "AttributeType": "S"}],
                      "KeySchema": [{"AttributeName": "pk", "KeyType": "HASH"}]}
        created = dynamodb.create_table(TableName="Music", **definition)
        self.assertEqual(created["TableDescription"]["TableArn"], music)

        status, code, _ = self.refusal(lambda: dynamodb.create_table(TableName="Other",
                                                                     **definition))
        self.assertEqual((status, code), (403, "AccessDeniedException"))
        self.assertNotIn("Other", self.client("dynamodb").list_tables()["TableNames"])

        foreign = f"arn:aws:dynamodb:{EAST}:999999999999:table/Music"
        self.assertEqual(dynamodb.describe_table(TableName=foreign)["Table"]["TableArn"], music)
        iam.put_user_policy(UserName="alice", PolicyName="deny", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Deny", "Action": "dynamodb:DescribeTable",
                           "Resource": music}]}))
        status, code, _ = self.refusal(lambda: dynamodb.describe_table(TableName=foreign))
        self.assertEqual((status, code), (403, "AccessDeniedException"))


if __name__ == "__main__":
    unittest.main()
