"""Secrets Manager as the AWS CLI and boto3 use it: secrets created with text and binary values,
read by version, stage and partial ARN, new versions and stage moves, description and version
listing, deletion with a recovery window and restore, all again after a restart; a user allowed
to read secrets "db-*" under enforcement "all"; the exact refusals of bad input with nothing
stored (test_secretsmanager_kills.py holds the SIGKILL test)."""

import base64
import json
import os
import re
import secrets
import shutil
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, Server, ServerTestCase, session
from iam_cli import CliError, aws_cli
from test_authorization import iam_settings
from test_logs_groups import error_of

REGION = REGIONS[0]
SECRET_ARN = f"arn:aws:secretsmanager:{REGION}:{ACCOUNT_ID}:secret:"


def signed(server, method, target, body):
    """(status, reply) of a root-signed Secrets Manager call with this "x-amz-target"."""
    data = body if isinstance(body, bytes) else json.dumps(body).encode()
    request = botocore.awsrequest.AWSRequest(
        method=method, url=server.endpoint + "/", data=data,
        headers={"X-Amz-Target": target, "Content-Type": "application/x-amz-json-1.1"})
    botocore.auth.SigV4Auth(
        botocore.credentials.Credentials(server.access_key, server.secret_key),
        "secretsmanager", REGION).add_auth(request)
    prepared = request.prepare()
    status, _, reply = server.request(method, "/", body=prepared.body,
                                      headers=dict(prepared.headers))
    return status, json.loads(reply) if reply else None


class CliServerCase(unittest.TestCase):
    """A fresh server for each test, driven through the AWS CLI (skipped without it)."""

    def setUp(self):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        self.server = Server().start()
        self.addCleanup(self.server.close)

    def cli(self, *arguments):
        """The parsed reply of `aws <arguments>` signed as the root."""
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments, cwd=self.server.root)

    def cli_refused(self, *arguments):
        """The CLI's error output of a call that must fail."""
        with self.assertRaises(CliError) as caught:
            self.cli(*arguments)
        return caught.exception.stderr


class SecretsCliTest(unittest.TestCase):
    """A secret's life through the AWS CLI, read again with boto3 after a restart."""

    def setUp(self):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        self.server = Server().start()
        self.addCleanup(self.server.close)
        self.directory = self.server.root

    def aws(self, *arguments, text=False):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "secretsmanager", *arguments, cwd=self.directory, text=text)

    def refused(self, *arguments):
        with self.assertRaises(CliError) as caught:
            self.aws(*arguments)
        return caught.exception.stderr

    def test_secret_life_through_the_cli_and_after_a_restart(self):
        created = self.aws("create-secret", "--name", "db", "--secret-string", "s3cr3t")
        self.assertRegex(created["ARN"], "^" + re.escape(SECRET_ARN) + "db-[0-9a-f]{6}$")
        arn, v1 = created["ARN"], created["VersionId"]
        self.assertEqual((created["Name"], len(v1)), ("db", 36))
        self.assertEqual(self.aws("get-secret-value", "--secret-id", "db", "--query",
                                  "SecretString", text=True), "s3cr3t")
        v2 = self.aws("put-secret-value", "--secret-id", "db", "--secret-string", "v2")
        self.assertEqual(v2["VersionStages"], ["AWSCURRENT"])
        v2 = v2["VersionId"]
        described = self.aws("describe-secret", "--secret-id", "db")
        self.assertEqual(described["VersionIdsToStages"],
                         {v1: ["AWSPREVIOUS"], v2: ["AWSCURRENT"]})
        self.assertIn("LastAccessedDate", described)
        self.assertFalse(described["RotationEnabled"])
        v3 = self.aws("put-secret-value", "--secret-id", "db", "--secret-string", "v3")["VersionId"]
        listed = self.aws("list-secret-version-ids", "--secret-id", "db")["Versions"]
        self.assertEqual({v["VersionId"]: v["VersionStages"] for v in listed},
                         {v2: ["AWSPREVIOUS"], v3: ["AWSCURRENT"]})
        every = self.aws("list-secret-version-ids", "--secret-id", "db", "--include-deprecated")
        self.assertEqual(sorted(v["VersionId"] for v in every["Versions"]), sorted([v1, v2, v3]))
        self.assertEqual(self.aws("update-secret-version-stage", "--secret-id", "db",
                                  "--version-stage", "AWSCURRENT", "--move-to-version-id", v1,
                                  "--remove-from-version-id", v3),
                         {"ARN": arn, "Name": "db"})
        previous = self.aws("get-secret-value", "--secret-id", "db", "--version-stage",
                            "AWSPREVIOUS")
        self.assertEqual((previous["VersionId"], previous["SecretString"]), (v3, "v3"))
        partial = self.aws("get-secret-value", "--secret-id", arn[:-7])
        self.assertEqual((partial["VersionId"], partial["SecretString"]), (v1, "s3cr3t"))
        self.assertEqual(self.aws("get-secret-value", "--secret-id", arn)["VersionId"], v1)

        blob = secrets.token_bytes(300) + b"\x00\xff"
        with open(os.path.join(self.directory, "blob"), "wb") as out:
            out.write(blob)
        self.aws("create-secret", "--name", "bin", "--secret-binary", "fileb://blob")
        read = self.aws("get-secret-value", "--secret-id", "bin")
        self.assertEqual(base64.b64decode(read["SecretBinary"]), blob)
        self.assertNotIn("SecretString", read)

        token = "5f1d3c2e-9a7b-4c6d-8e0f-1a2b3c4d5e6f"
        first = self.aws("create-secret", "--name", "app", "--secret-string", "x",
                         "--client-request-token", token)
        again = self.aws("create-secret", "--name", "app", "--secret-string", "x",
                         "--client-request-token", token)
        self.assertEqual((first["VersionId"], again["VersionId"]), (token, token))
        self.assertIn("ResourceExistsException",
                      self.refused("create-secret", "--name", "app", "--secret-string", "y",
                                   "--client-request-token", token))

        deletion = self.aws("delete-secret", "--secret-id", "app", "--recovery-window-in-days",
                            "7")
        self.assertIn("DeletionDate", deletion)
        self.assertIn("Secret is scheduled for deletion",
                      self.refused("get-secret-value", "--secret-id", "app"))
        self.assertIn("DeletedDate", self.aws("describe-secret", "--secret-id", "app"))
        self.aws("restore-secret", "--secret-id", "app")
        self.assertEqual(self.aws("get-secret-value", "--secret-id", "app")["SecretString"], "x")
        forced = self.aws("delete-secret", "--force-delete-without-recovery", "--secret-id",
                          "nope")
        self.assertEqual(forced["Name"], "nope")
        self.aws("delete-secret", "--secret-id", "bin", "--recovery-window-in-days", "30")

        self.server.stop()
        self.server.start()
        client = self.server.client("secretsmanager")
        self.assertEqual(client.get_secret_value(SecretId="db")["SecretString"], "s3cr3t")
        self.assertEqual(client.get_secret_value(SecretId="db", VersionStage="AWSPREVIOUS")
                         ["SecretString"], "v3")
        self.assertEqual(client.get_secret_value(SecretId=arn[:-7], VersionId=v2)
                         ["SecretString"], "v2")
        self.assertEqual(client.describe_secret(SecretId="db")["VersionIdsToStages"],
                         {v1: ["AWSCURRENT"], v3: ["AWSPREVIOUS"]})
        self.assertEqual(len(client.list_secret_version_ids(
            SecretId="db", IncludeDeprecated=True)["Versions"]), 3)
        self.assertEqual(client.get_secret_value(SecretId="app")["VersionId"], token)
        self.assertIn("DeletedDate", client.describe_secret(SecretId="bin"))
        self.assertEqual(error_of(client.get_secret_value, SecretId="bin"),
                         ("InvalidRequestException", "Secret is scheduled for deletion"))
        client.restore_secret(SecretId="bin")
        self.assertEqual(client.get_secret_value(SecretId="bin")["SecretBinary"], blob)
        self.assertEqual(error_of(client.describe_secret, SecretId="nope"),
                         ("ResourceNotFoundException", "Secret or version was not found"))


class SecretsApiTest(ServerTestCase):
    """boto3's calls, the refusals of bad input (nothing stored), the version paginator, the
    calls of later features, and a user allowed to read "db-*" under enforcement "all"."""

    server_config = {"iam": iam_settings("all")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.client = cls.server.client("secretsmanager")
        cls.unchecked = cls.server.client("secretsmanager", parameter_validation=False)

    def test_bad_input_is_refused_and_nothing_is_stored(self):
        kept = self.client.create_secret(Name="kept", SecretString="one")
        before = self.client.describe_secret(SecretId="kept")
        invalid = "InvalidParameterException"
        cases = [
            (lambda: self.client.create_secret(Name="bad name", SecretString="x"),
             (invalid, "Invalid secret name"), "bad name"),
            (lambda: self.client.create_secret(Name="n" * 513, SecretString="x"),
             (invalid, "Invalid secret name"), "n" * 513),
            (lambda: self.client.create_secret(Name="long", Description="é" * 2049),
             (invalid, "Description is too long"), "long"),
            (lambda: self.client.create_secret(Name="keyed", SecretString="x", KmsKeyId="k"),
             (invalid, "KmsKeyId names no KMS key: k"), "keyed"),
            (lambda: self.unchecked.create_secret(Name="token", SecretString="x",
                                                  ClientRequestToken="t" * 31),
             (invalid, "ClientRequestToken must contain 32 to 64 characters"), "token"),
            (lambda: self.client.create_secret(Name="both", SecretString="x",
                                               SecretBinary=b"y"),
             (invalid, "Specify SecretString or SecretBinary, never both"), "both"),
            (lambda: self.client.create_secret(Name="big", SecretString="x" * 65537),
             (invalid, "Secret value must contain 1 to 65536 bytes"), "big"),
            (lambda: self.client.create_secret(Name="kept", SecretString="two"),
             ("ResourceExistsException", "Secret already exists"), None),
            (lambda: self.unchecked.delete_secret(SecretId="kept", RecoveryWindowInDays=6),
             (invalid, "RecoveryWindowInDays must be between 7 and 30"), None),
            (lambda: self.unchecked.delete_secret(SecretId="kept", RecoveryWindowInDays=31),
             (invalid, "RecoveryWindowInDays must be between 7 and 30"), None),
            (lambda: self.client.delete_secret(SecretId="kept", RecoveryWindowInDays=7,
                                               ForceDeleteWithoutRecovery=True),
             (invalid, "ForceDeleteWithoutRecovery and RecoveryWindowInDays cannot both be set"),
             None),
            (lambda: self.unchecked.put_secret_value(SecretId="kept", SecretString="x",
                                                     VersionStages=[]),
             (invalid, "Specify 1 to 20 nonempty version stages of at most 256 characters"), None),
            (lambda: self.client.put_secret_value(SecretId="kept", SecretString="x",
                                                  ClientRequestToken=kept["VersionId"]),
             ("ResourceExistsException", "The version already exists with different secret data"),
             None),
            (lambda: self.client.update_secret(SecretId="kept", SecretString="x",
                                               KmsKeyId="alias/k"),
             (invalid, "KmsKeyId names no KMS key: alias/k"), None),
            (lambda: self.client.update_secret_version_stage(SecretId="kept",
                                                             VersionStage="AWSCURRENT"),
             (invalid, "Specify MoveToVersionId or RemoveFromVersionId"), None),
            (lambda: self.client.get_secret_value(SecretId="kept", VersionStage="AWSPENDING"),
             ("ResourceNotFoundException", "Secret or version was not found"), None),
            (lambda: self.client.get_secret_value(SecretId=SECRET_ARN + "kept-zzzzzz"),
             ("ResourceNotFoundException", "Secret or version was not found"), None),
        ]
        for call, expected, name in cases:
            with self.subTest(expected=expected):
                self.assertEqual(error_of(call), expected)
                if name is not None:
                    self.assertEqual(error_of(self.client.describe_secret, SecretId=name)[0],
                                     "ResourceNotFoundException")
        status, reply = signed(self.server, "POST", "secretsmanager.CreateSecret",
                               {"Name": "staged", "SecretString": "x",
                                "VersionStages": ["AWSCURRENT"]})
        self.assertEqual((status, reply["message"]),
                         (400, "CreateSecret does not accept VersionStages"))
        # The decision's own reading of the call comes first under enforcement.
        status, reply = signed(self.server, "POST", "secretsmanager.DescribeSecret",
                               {"SecretId": 7})
        self.assertEqual((status, reply["message"]),
                         (400, "The request must contain the parameter SecretId"))
        for name in ("staged", "n" * 513):
            self.assertEqual(error_of(self.client.describe_secret, SecretId=name)[0],
                             "ResourceNotFoundException")
        self.assertEqual(self.client.describe_secret(SecretId="kept")["VersionIdsToStages"],
                         before["VersionIdsToStages"])
        self.assertEqual(self.client.get_secret_value(SecretId="kept")["SecretString"], "one")

    def test_versions_come_in_pages(self):
        self.client.create_secret(Name="paged", SecretString="v0")
        for index in range(1, 12):
            self.client.put_secret_value(SecretId="paged", SecretString=f"v{index}")
        pages, token = [], None
        while True:
            page = self.client.list_secret_version_ids(
                SecretId="paged", IncludeDeprecated=True, MaxResults=5,
                **({"NextToken": token} if token else {}))
            pages.append(page)
            token = page.get("NextToken")
            if not token:
                break
        self.assertEqual([len(page["Versions"]) for page in pages], [5, 5, 2])
        ids = [v["VersionId"] for page in pages for v in page["Versions"]]
        self.assertEqual((len(ids), len(set(ids)), ids == sorted(ids)), (12, 12, True))
        self.assertEqual(error_of(self.client.list_secret_version_ids, SecretId="paged",
                                  NextToken=pages[0]["NextToken"], IncludeDeprecated=False),
                         ("InvalidNextToken", "Invalid pagination token for this query"))

    def test_a_user_allowed_db_star_reads_db_by_name_and_not_app(self):
        iam = self.server.client("iam")
        iam.create_user(UserName="reader")
        key = iam.create_access_key(UserName="reader")["AccessKey"]
        iam.put_user_policy(UserName="reader", PolicyName="db", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": "secretsmanager:GetSecretValue",
                 "Resource": SECRET_ARN + "db-*"}]}))
        self.client.create_secret(Name="db", SecretString="for reader")
        self.client.create_secret(Name="app", SecretString="not for reader")
        reader = session().client(
            "secretsmanager", region_name=REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        # IAM's changes reach the decision at once; a fresh key may take a moment to show.
        self.assertEqual(reader.get_secret_value(SecretId="db")["SecretString"], "for reader")
        self.assertEqual(error_of(reader.get_secret_value, SecretId="app")[0],
                         "AccessDeniedException")
        self.assertEqual(error_of(reader.describe_secret, SecretId="db")[0],
                         "AccessDeniedException")


class SecretsWireTest(ServerTestCase):
    """Calls that name no operation of the service, under the shipped settings, where they reach
    the service's own refusal."""

    def test_targets_and_methods_that_name_no_operation(self):
        for method, target in (("POST", "secretsmanager.Get.X"), ("POST", "secretsmanager"),
                               ("GET", "secretsmanager.GetSecretValue")):
            status, reply = signed(self.server, method, target, {"SecretId": "kept"})
            self.assertEqual((status, reply["__type"], reply["message"]),
                             (400, "UnknownOperationException",
                              "Invalid JSON operation target or HTTP path"), (method, target))
        status, reply = signed(self.server, "POST", "secretsmanager.DescribeSecret",
                               {"SecretId": 7})
        self.assertEqual((status, reply["message"]),
                         (400, "1 validation error detected: Value at 'SecretId' failed to "
                               "satisfy constraint: Member must be a string"))
        status, reply = signed(self.server, "POST", "secretsmanager.DescribeSecrets", {})
        self.assertEqual((status, reply["__type"], reply["message"]),
                         (400, "UnknownOperationException",
                          "Operation is not implemented by Secrets Manager"))


if __name__ == "__main__":
    unittest.main()
