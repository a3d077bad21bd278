"""The account views of IAM through the AWS CLI and boto3: the account alias, the account
summary with its thirty entries, the STS token version preference as clients spell it, and the
authorization details, filtered and paged by the CLI; bad input stores nothing.
"""

import json
import os
import shutil
import subprocess
import unittest

import botocore.exceptions

from harness import REGIONS, ServerTestCase


class CliError(Exception):
    pass


class AccountViewsTest(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        cls.iam = cls.server.client("iam")

    def aws(self, *arguments):
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=REGIONS[0],
                   AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull, AWS_MAX_ATTEMPTS="1")
        env.pop("AWS_SESSION_TOKEN", None)
        done = subprocess.run(["aws", "--endpoint-url", self.server.endpoint, "--output", "json",
                               "iam", *arguments], env=env, capture_output=True, text=True,
                              timeout=120)
        if done.returncode != 0:
            raise CliError(done.stderr)
        return json.loads(done.stdout) if done.stdout.strip() else None

    def refused(self, *arguments):
        with self.assertRaises(CliError) as caught:
            self.aws(*arguments)
        return str(caught.exception)

    def test_alias_summary_and_token_version(self):
        self.aws("create-account-alias", "--account-alias", "my-lab")
        self.assertEqual(self.aws("list-account-aliases")["AccountAliases"], ["my-lab"])
        self.assertIn("EntityAlreadyExists",
                      self.refused("create-account-alias", "--account-alias", "my-lab"))
        self.assertIn("An account can have one alias",
                      self.refused("create-account-alias", "--account-alias", "other"))
        self.assertIn("NoSuchEntity", self.refused("delete-account-alias", "--account-alias", "other"))
        for bad in ("-abc", "a--b", "MyAlias", "123456789012"):
            self.assertIn("Invalid account alias",
                          self.refused("delete-account-alias", f"--account-alias={bad}"))
        self.assertEqual(self.aws("list-account-aliases")["AccountAliases"], ["my-lab"])
        self.aws("delete-account-alias", "--account-alias", "my-lab")
        self.assertEqual(self.aws("list-account-aliases")["AccountAliases"], [])

        for name in ("sum-a", "sum-b"):
            self.iam.create_user(UserName=name)
        summary = self.aws("get-account-summary")["SummaryMap"]
        self.assertEqual(len(summary), 30)
        self.assertGreaterEqual(summary["Users"], 2)
        self.assertEqual(summary["UsersQuota"], 5000)
        self.assertEqual(summary["GlobalEndpointTokenVersion"], 1)
        self.aws("set-security-token-service-preferences", "--global-endpoint-token-version",
                 "v2Token")
        self.assertEqual(self.aws("get-account-summary")["SummaryMap"]["GlobalEndpointTokenVersion"], 2)
        with self.assertRaises(botocore.exceptions.ClientError):
            self.iam.set_security_token_service_preferences(GlobalEndpointTokenVersion="v3Token")
        self.assertEqual(self.aws("get-account-summary")["SummaryMap"]["GlobalEndpointTokenVersion"], 2)

    def test_authorization_details_filtered_and_paged(self):
        document = {"Version": "2012-10-17",
                    "Statement": [{"Effect": "Allow", "Action": "s3:GetObject", "Resource": "*"}]}
        self.iam.create_user(UserName="det-alice")
        self.iam.put_user_policy(UserName="det-alice", PolicyName="read",
                                 PolicyDocument=json.dumps(document))
        self.iam.create_group(GroupName="det-devs")
        self.iam.create_policy(PolicyName="det-local", PolicyDocument=json.dumps(document))
        filtered = self.aws("get-account-authorization-details", "--filter", "User",
                            "LocalManagedPolicy")
        self.assertEqual(filtered["GroupDetailList"], [])
        self.assertEqual(filtered["RoleDetailList"], [])
        alice = [u for u in filtered["UserDetailList"] if u["UserName"] == "det-alice"][0]
        self.assertEqual(alice["UserPolicyList"][0]["PolicyDocument"], document)
        self.assertTrue(all(not p["Arn"].startswith("arn:aws:iam::aws:")
                            for p in filtered["Policies"]))
        whole = self.aws("get-account-authorization-details", "--no-paginate")
        paged = self.aws("get-account-authorization-details", "--page-size", "1")
        for name in ("UserDetailList", "GroupDetailList", "RoleDetailList", "Policies"):
            self.assertEqual(paged[name], whole[name], name)
        names = [p["Arn"] for p in paged["Policies"]]
        self.assertEqual(len(names), len(set(names)))
        # The AWS managed policies come after the customer's.
        managed = [n.startswith("arn:aws:iam::aws:") for n in names]
        self.assertEqual(managed, sorted(managed))
        self.assertIn("Invalid authorization-details Filter",
                      self.refused("get-account-authorization-details", "--filter", "user"))


if __name__ == "__main__":
    unittest.main()
