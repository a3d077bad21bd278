"""What guards a secret, as the AWS CLI and boto3 meet it: resource policies (a Deny honoured by
the service also under enforcement "off", the block on public policies, validation that answers
rather than refuses), random passwords, and customer KMS keys, whose state and policy govern
every read and write (disable-key and enable-key, and under enforcement "all" a key policy that
names only another role); the exact refusals of bad input, with nothing changed."""

import json
import os
import string
import unittest

import botocore.config

from harness import ACCOUNT_ID, REGIONS, ServerTestCase, session
from test_authorization import iam_settings
from test_logs_groups import error_of
from test_secretsmanager import CliServerCase, signed

REGION = REGIONS[0]
DENIED = ("AccessDeniedException", "Secret access is denied by its resource policy")


def policy(effect="Deny", principal="*", action="secretsmanager:GetSecretValue", resource="*",
           **extra):
    return json.dumps({"Version": "2012-10-17", "Statement": [
        dict({"Effect": effect, "Principal": principal, "Action": action,
              "Resource": resource}, **extra)]})


class SecretsGuardsCliTest(CliServerCase):
    """Policies, passwords and a customer key through the AWS CLI, then after a restart."""

    aws = CliServerCase.cli
    refused = CliServerCase.cli_refused

    def test_policies_passwords_and_a_customer_key(self):
        sm = ("secretsmanager",)
        # What needs no CLI goes through boto3, which is quicker to start.
        client, kms = self.server.client("secretsmanager"), self.server.client("kms")
        client.create_secret(Name="db", SecretString="s3cr3t")
        deny = policy()
        with open(os.path.join(self.server.root, "deny.json"), "w") as out:
            out.write(deny)
        put = self.aws(*sm, "put-resource-policy", "--secret-id", "db", "--resource-policy",
                       "file://deny.json")
        self.assertEqual(put["Name"], "db")
        stderr = self.refused(*sm, "get-secret-value", "--secret-id", "db")
        self.assertIn("AccessDeniedException", stderr)
        self.assertIn(DENIED[1], stderr)
        self.assertEqual(client.get_resource_policy(SecretId="db")["ResourcePolicy"], deny)
        self.assertIn("PublicPolicyException",
                      self.refused(*sm, "put-resource-policy", "--secret-id", "db",
                                   "--resource-policy", policy("Allow"), "--block-public-policy"))
        self.assertEqual(client.get_resource_policy(SecretId="db")["ResourcePolicy"], deny)
        checked = self.aws(*sm, "validate-resource-policy", "--resource-policy",
                           policy(Condition={"Bool": {"aws:SecureTransport": "true"}}))
        self.assertEqual(checked["PolicyValidationPassed"], False)
        self.assertEqual([e["CheckName"] for e in checked["ValidationErrors"]],
                         ["POLICY_VALIDATION"])
        self.aws(*sm, "delete-resource-policy", "--secret-id", "db")
        self.assertEqual(client.get_secret_value(SecretId="db")["SecretString"], "s3cr3t")

        password = self.aws(*sm, "get-random-password", "--password-length", "20",
                            "--exclude-punctuation")["RandomPassword"]
        self.assertEqual(len(password), 20)
        for kind in (string.ascii_lowercase, string.ascii_uppercase, string.digits):
            self.assertTrue(any(c in kind for c in password), kind)
        self.assertFalse(any(c in string.punctuation for c in password))

        key_id = kms.create_key()["KeyMetadata"]["KeyId"]
        self.aws(*sm, "create-secret", "--name", "k", "--secret-string", "x", "--kms-key-id",
                 key_id)
        self.assertEqual(self.aws(*sm, "describe-secret", "--secret-id", "k")["KmsKeyId"],
                         key_id)
        listed = client.list_secrets(Filters=[{"Key": "name", "Values": ["k"]}])["SecretList"]
        self.assertEqual([entry.get("KmsKeyId") for entry in listed], [key_id])
        self.aws("kms", "disable-key", "--key-id", key_id)
        stderr = self.refused(*sm, "get-secret-value", "--secret-id", "k")
        self.assertIn("DecryptionFailure", stderr)
        self.assertIn("Key is disabled", stderr)
        self.assertEqual(error_of(client.put_secret_value, SecretId="k", SecretString="y"),
                         ("EncryptionFailure", "Key is disabled"))
        self.aws("kms", "enable-key", "--key-id", key_id)
        self.assertEqual(self.aws(*sm, "get-secret-value", "--secret-id", "k")["SecretString"],
                         "x")

        self.server.stop()
        self.server.start()
        client = self.server.client("secretsmanager")
        self.assertEqual(client.describe_secret(SecretId="k")["KmsKeyId"], key_id)
        self.assertEqual(client.get_secret_value(SecretId="k")["SecretString"], "x")
        self.server.client("kms").disable_key(KeyId=key_id)
        self.assertEqual(error_of(client.get_secret_value, SecretId="k"),
                         ("DecryptionFailure", "Key is disabled"))


class SecretsGuardsUnenforcedTest(ServerTestCase):
    """Under enforcement "off" the service still honours a secret's Deny; bad input refused."""

    server_config = {"iam": iam_settings("off")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.client = cls.server.client("secretsmanager")
        cls.unchecked = cls.server.client("secretsmanager", parameter_validation=False)

    def test_a_deny_holds_without_enforcement(self):
        arn = self.client.create_secret(Name="denied", SecretString="x")["ARN"]
        self.client.create_secret(Name="open", SecretString="y")
        self.client.put_resource_policy(SecretId="denied", ResourcePolicy=policy(resource=arn))
        self.assertEqual(error_of(self.client.get_secret_value, SecretId="denied"), DENIED)
        batch = self.client.batch_get_secret_value(SecretIdList=["denied", "open"])
        self.assertEqual([v["Name"] for v in batch["SecretValues"]], ["open"])
        self.assertEqual([(e["ErrorCode"], e["Message"], e["SecretId"]) for e in batch["Errors"]],
                         [(*DENIED, "denied")])
        # A Deny of the batch read alone blocks the batch, not GetSecretValue.
        self.client.put_resource_policy(SecretId="open", ResourcePolicy=policy(
            action="secretsmanager:BatchGetSecretValue"))
        self.assertEqual(self.client.get_secret_value(SecretId="open")["SecretString"], "y")
        batch = self.client.batch_get_secret_value(SecretIdList=["open"])
        self.assertEqual([e["ErrorCode"] for e in batch["Errors"]], [DENIED[0]])

    def test_bad_input_is_refused_and_nothing_changes(self):
        self.client.create_secret(Name="guarded", SecretString="x")
        kept = policy()
        self.client.put_resource_policy(SecretId="guarded", ResourcePolicy=kept)
        before = self.client.describe_secret(SecretId="guarded")
        kms = self.server.client("kms")
        disabled = kms.create_key()["KeyMetadata"]["KeyId"]
        kms.disable_key(KeyId=disabled)
        invalid = "InvalidParameterException"
        unsupported = "UnsupportedOperation"
        put = self.unchecked.put_resource_policy
        foreign = "arn:aws:iam::999999999999:root"
        cases = [
            (lambda: put(SecretId="guarded", ResourcePolicy=policy(NotAction="x")),
             (unsupported, "Policy conditions and exclusion operators are unsupported")),
            (lambda: put(SecretId="guarded", ResourcePolicy=policy(principal={"AWS": foreign})),
             (unsupported, "Foreign policy principals are unsupported")),
            (lambda: put(SecretId="guarded",
                         ResourcePolicy=policy(principal={"Service": "lambda.amazonaws.com"})),
             (unsupported, "Only AWS account principals are supported")),
            (lambda: put(SecretId="guarded",
                         ResourcePolicy=policy(resource="arn:aws:secretsmanager:*")),
             ("MalformedPolicyDocumentException", "Invalid resource policy")),
            (lambda: put(SecretId="guarded",
                         ResourcePolicy=policy(action="secretsmanager:DescribeSecret")),
             (unsupported, "Policy actions outside secret reads are unsupported")),
            (lambda: put(SecretId="guarded", ResourcePolicy="{"),
             ("MalformedPolicyDocumentException", "Invalid resource policy")),
            (lambda: self.unchecked.get_random_password(PasswordLength=4097),
             (invalid, "PasswordLength must be 1 to 4096")),
            (lambda: self.unchecked.get_random_password(PasswordLength=12.5),
             (invalid, "PasswordLength must be an integer")),
            (lambda: self.unchecked.get_random_password(PasswordLength=3),
             (invalid, "Password constraints cannot be satisfied")),
            (lambda: self.client.create_secret(Name="keyed", SecretString="x", KmsKeyId="nope"),
             (invalid, "KmsKeyId names no KMS key: nope")),
            (lambda: self.client.create_secret(Name="keyed", SecretString="x",
                                               KmsKeyId=disabled),
             ("EncryptionFailure", "Key is disabled")),
            (lambda: self.client.update_secret(SecretId="guarded", KmsKeyId=disabled),
             ("EncryptionFailure", "Key is disabled")),
        ]
        for call, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(error_of(call), expected)
        after = self.client.describe_secret(SecretId="guarded")
        self.assertEqual((after["LastChangedDate"], "KmsKeyId" in after),
                         (before["LastChangedDate"], False))
        self.assertEqual(self.client.get_resource_policy(SecretId="guarded")["ResourcePolicy"],
                         kept)
        self.assertEqual(error_of(self.client.describe_secret, SecretId="keyed")[0],
                         "ResourceNotFoundException")
        # The operations that read the whole body need one.
        status, reply = signed(self.server, "POST", "secretsmanager.GetRandomPassword", b"")
        self.assertEqual((status, reply["__type"], reply["message"]),
                         (400, "ValidationException", "Invalid JSON request"))
        checked = self.client.validate_resource_policy(ResourcePolicy="{")
        self.assertEqual(checked["PolicyValidationPassed"], False)
        self.assertEqual(checked["ResponseMetadata"]["HTTPStatusCode"], 200)


class SecretsKeyPolicyTest(ServerTestCase):
    """Under enforcement "all" a secret's key decides its reads with the caller's own rights."""

    server_config = {"iam": iam_settings("all")}

    def test_a_key_policy_naming_only_another_role_refuses_a_reader_iam_allows(self):
        iam = self.server.client("iam")
        iam.create_user(UserName="reader")
        key = iam.create_access_key(UserName="reader")["AccessKey"]
        iam.put_user_policy(UserName="reader", PolicyName="read", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": ["secretsmanager:GetSecretValue", "kms:Decrypt"],
                 "Resource": "*"}]}))
        kms = self.server.client("kms")
        client = self.server.client("secretsmanager")
        usual = kms.create_key()["KeyMetadata"]["Arn"]
        narrow = kms.create_key()["KeyMetadata"]["KeyId"]
        client.create_secret(Name="usual", SecretString="readable", KmsKeyId=usual)
        client.create_secret(Name="narrow", SecretString="guarded", KmsKeyId=narrow)
        kms.put_key_policy(KeyId=narrow, PolicyName="default", Policy=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:role/other"},
                 "Action": "kms:*", "Resource": "*"}]}))
        reader = session().client(
            "secretsmanager", region_name=REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        self.assertEqual(reader.get_secret_value(SecretId="usual")["SecretString"], "readable")
        self.assertEqual(error_of(reader.get_secret_value, SecretId="narrow"),
                         ("DecryptionFailure", "KMS access denied"))
        # The root, whom the narrow policy no longer names, cannot write under it either.
        self.assertEqual(error_of(client.put_secret_value, SecretId="narrow", SecretString="z"),
                         ("EncryptionFailure", "KMS access denied"))


if __name__ == "__main__":
    unittest.main()
