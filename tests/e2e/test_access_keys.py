"""Access keys of IAM users under enforcement "all": made through the IAM API by the account root
with boto3, then used by the user to sign requests with boto3 and the AWS CLI, allowed or refused
by the user's own policies and those of its groups; their status changes, deletion, the
refusals of bad input, and a key that outlives a restart.
"""

import json
import re
import shutil
import unittest

import botocore.config
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, Server, ServerTestCase, session
from iam_cli import aws_cli

ENFORCED = {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}
KEY_ID = re.compile(r"AKIA[A-Z2-7]{16}")


def allow(*actions):
    return json.dumps({"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Action": list(actions), "Resource": "*"}]})


def client(server, service, key):
    return session().client(
        service, region_name=REGIONS[0], endpoint_url=server.endpoint,
        aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
        config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))


def refusal(call):
    """(status, code, message) of the ClientError that `call` raises."""
    try:
        call()
    except botocore.exceptions.ClientError as error:
        reply = error.response
        return (reply["ResponseMetadata"]["HTTPStatusCode"], reply["Error"]["Code"],
                reply["Error"]["Message"])
    raise AssertionError("the call succeeded")


class AccessKeysTest(ServerTestCase):
    server_config = ENFORCED

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.iam = cls.server.client("iam")

    def user_with_key(self, name):
        self.iam.create_user(UserName=name)
        return self.iam.create_access_key(UserName=name)["AccessKey"]

    def cli(self, key, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(self.server.endpoint, key["AccessKeyId"], key["SecretAccessKey"], *arguments)

    def test_a_new_key_signs_as_its_user_within_its_policies(self):
        key = self.user_with_key("alice")
        self.assertRegex(key["AccessKeyId"], KEY_ID)
        self.assertEqual(len(key["AccessKeyId"]), 20)
        self.assertEqual(len(key["SecretAccessKey"]), 40)
        self.assertEqual((key["UserName"], key["Status"]), ("alice", "Active"))
        alice_arn = f"arn:aws:iam::{ACCOUNT_ID}:user/alice"
        alice = client(self.server, "iam", key)

        caller = client(self.server, "sts", key).get_caller_identity()
        self.assertEqual((caller["Arn"], caller["Account"]), (alice_arn, ACCOUNT_ID))
        self.assertTrue(caller["UserId"].startswith("AIDA"))
        self.assertEqual(self.cli(key, "sts", "get-caller-identity")["Arn"], alice_arn)

        # Nothing is allowed until a policy says so: her own, then her group's.
        denied = (403, "AccessDenied", "Caller is not authorized to perform this operation")
        self.assertEqual(refusal(alice.list_users), denied)
        self.iam.put_user_policy(UserName="alice", PolicyName="own", PolicyDocument=allow(
            "iam:GetUser", "iam:ListUsers", "iam:ListAccessKeys"))
        self.assertEqual(self.cli(key, "iam", "get-user")["User"]["UserName"], "alice")
        self.assertIn("alice", [u["UserName"] for u in alice.list_users()["Users"]])
        self.assertEqual(refusal(lambda: alice.create_user(UserName="mallory")), denied)
        self.assertEqual(refusal(lambda: alice.create_group(GroupName="builders")), denied)
        self.iam.create_group(GroupName="builders")
        self.iam.add_user_to_group(GroupName="builders", UserName="alice")
        self.iam.put_group_policy(GroupName="builders", PolicyName="groups",
                                  PolicyDocument=allow("iam:CreateGroup"))
        self.assertEqual(alice.create_group(GroupName="testers")["Group"]["GroupName"], "testers")
        self.assertEqual(refusal(lambda: alice.create_user(UserName="mallory")), denied)

        # Alice's own keys, without naming herself; the secret is never shown again.
        listed = self.cli(key, "iam", "list-access-keys")["AccessKeyMetadata"]
        self.assertEqual([(k["UserName"], k["AccessKeyId"], k["Status"]) for k in listed],
                         [("alice", key["AccessKeyId"], "Active")])
        self.assertNotIn("SecretAccessKey", listed[0])
        used = self.iam.get_access_key_last_used(AccessKeyId=key["AccessKeyId"])
        self.assertEqual(used["UserName"], "alice")
        # Her last call was to IAM, whose region is never recorded.
        last = used["AccessKeyLastUsed"]
        self.assertEqual((last["ServiceName"], last["Region"]), ("iam", "N/A"))
        self.assertIn("LastUsedDate", last)

    def test_an_inactive_or_deleted_key_no_longer_signs(self):
        root = {"AccessKeyId": self.server.access_key, "SecretAccessKey": self.server.secret_key}
        self.cli(root, "iam", "create-user", "--user-name", "carol")
        key = self.cli(root, "iam", "create-access-key", "--user-name", "carol")["AccessKey"]
        self.assertRegex(key["AccessKeyId"], KEY_ID)
        self.assertEqual(len(key["SecretAccessKey"]), 40)
        sts = client(self.server, "sts", key)
        sts.get_caller_identity()
        self.cli(root, "iam", "update-access-key", "--user-name", "carol", "--access-key-id",
                 key["AccessKeyId"], "--status", "Inactive")
        self.assertEqual(refusal(sts.get_caller_identity),
                         (403, "InvalidClientTokenId", "The access key is inactive"))
        self.iam.update_access_key(UserName="carol", AccessKeyId=key["AccessKeyId"],
                                   Status="Active")
        sts.get_caller_identity()
        self.iam.delete_access_key(UserName="carol", AccessKeyId=key["AccessKeyId"])
        self.assertEqual(refusal(sts.get_caller_identity),
                         (403, "InvalidClientTokenId",
                          "The security token included in the request is invalid"))
        self.assertEqual(self.iam.list_access_keys(UserName="carol")["AccessKeyMetadata"], [])

    def test_bad_input_is_refused_and_changes_nothing(self):
        key = self.user_with_key("dave")
        self.iam.create_access_key(UserName="dave")
        self.user_with_key("erin")
        cases = [
            ("third key", lambda: self.iam.create_access_key(UserName="dave"),
             (409, "LimitExceeded", "User credential limit exceeded")),
            ("lower-case status",
             lambda: self.iam.update_access_key(UserName="dave", AccessKeyId=key["AccessKeyId"],
                                                Status="active"),
             (400, "ValidationError", "Credential status must be Active or Inactive")),
            ("another user's key",
             lambda: self.iam.delete_access_key(UserName="erin", AccessKeyId=key["AccessKeyId"]),
             (404, "NoSuchEntity",
              f"The credential with name {key['AccessKeyId']} cannot be found.")),
            ("missing user", lambda: self.iam.create_access_key(UserName="nobody"),
             (404, "NoSuchEntity", "The user with name nobody cannot be found.")),
            ("root without a user name", self.iam.list_access_keys,
             (404, "NoSuchEntity", "No verified IAM user is associated with the request")),
            # Under "all" a key nobody owns names no resource to decide on: refused even for the
            # root, before the IAM route would answer NoSuchEntity.
            ("unknown key",
             lambda: self.iam.get_access_key_last_used(AccessKeyId="AKIA" + "A" * 16),
             (403, "AccessDenied", "Caller is not authorized to perform this operation")),
        ]
        for name, call, expected in cases:
            with self.subTest(name):
                self.assertEqual(refusal(call), expected)
        listed = self.iam.list_access_keys(UserName="dave")["AccessKeyMetadata"]
        self.assertEqual([k["Status"] for k in listed], ["Active", "Active"])


class KeyAcrossRestartTest(unittest.TestCase):
    def test_an_active_key_still_signs_after_a_restart(self):
        server = Server(config=ENFORCED)
        self.addCleanup(server.close)
        server.start()
        iam = server.client("iam")
        iam.create_user(UserName="alice")
        key = iam.create_access_key(UserName="alice")["AccessKey"]
        iam.put_user_policy(UserName="alice", PolicyName="own", PolicyDocument=allow("iam:GetUser"))
        self.assertEqual(server.stop(), 0)
        server.start()
        self.assertEqual(client(server, "sts", key).get_caller_identity()["Arn"],
                         f"arn:aws:iam::{ACCOUNT_ID}:user/alice")
        self.assertEqual(client(server, "iam", key).get_user()["User"]["UserName"], "alice")


if __name__ == "__main__":
    unittest.main()
