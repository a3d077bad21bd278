"""The account views of IAM through the AWS CLI and boto3: the account alias, the account
summary with its thirty entries, the STS token version preference as clients spell it, and the
authorization details, filtered and paged by the CLI; bad input stores nothing.
"""

import json
import unittest

import botocore.exceptions

from harness import ServerTestCase
from iam_cli import IamCli


class AccountViewsTest(IamCli, ServerTestCase):
    def test_alias_summary_and_token_version(self):
        # Past the CLI's own length check ("ab"), straight to the server: nothing is stored.
        for bad in ("ab", "-abc", "a--b", "MyAlias", "123456789012"):
            status, body = self.raw(Action="CreateAccountAlias", AccountAlias=bad)
            self.assertEqual(status, 400, bad)
            self.assertIn("Invalid account alias", body)
        self.assertEqual(self.aws("iam", "list-account-aliases")["AccountAliases"], [])
        self.aws("iam", "create-account-alias", "--account-alias", "my-lab")
        self.assertEqual(self.aws("iam", "list-account-aliases")["AccountAliases"], ["my-lab"])
        self.assertIn("EntityAlreadyExists",
                      self.refused("iam", "create-account-alias", "--account-alias", "my-lab"))
        self.assertIn("An account can have one alias",
                      self.refused("iam", "create-account-alias", "--account-alias", "other"))
        self.assertIn("NoSuchEntity", self.refused("iam", "delete-account-alias", "--account-alias", "other"))
        for bad in ("-abc", "a--b", "MyAlias", "123456789012"):
            self.assertIn("Invalid account alias",
                          self.refused("iam", "delete-account-alias", f"--account-alias={bad}"))
        self.assertEqual(self.aws("iam", "list-account-aliases")["AccountAliases"], ["my-lab"])
        self.aws("iam", "delete-account-alias", "--account-alias", "my-lab")
        self.assertEqual(self.aws("iam", "list-account-aliases")["AccountAliases"], [])

        for name in ("sum-a", "sum-b"):
            self.iam.create_user(UserName=name)
        summary = self.aws("iam", "get-account-summary")["SummaryMap"]
        self.assertEqual(len(summary), 30)
        self.assertGreaterEqual(summary["Users"], 2)
        self.assertEqual(summary["UsersQuota"], 5000)
        self.assertEqual(summary["GlobalEndpointTokenVersion"], 1)
        self.aws("iam", "set-security-token-service-preferences", "--global-endpoint-token-version",
                 "v2Token")
        self.assertEqual(self.aws("iam", "get-account-summary")["SummaryMap"]["GlobalEndpointTokenVersion"], 2)
        with self.assertRaises(botocore.exceptions.ClientError):
            self.iam.set_security_token_service_preferences(GlobalEndpointTokenVersion="v3Token")
        for bad, error in (("3", "InvalidInput"), ("two", "InvalidParameterValue")):
            self.assertIn(error, self.refused("iam", "set-security-token-service-preferences",
                                              "--global-endpoint-token-version", bad))
        self.assertEqual(self.aws("iam", "get-account-summary")["SummaryMap"]["GlobalEndpointTokenVersion"], 2)

    def test_authorization_details_filtered_and_paged(self):
        document = {"Version": "2012-10-17",
                    "Statement": [{"Effect": "Allow", "Action": "s3:GetObject", "Resource": "*"}]}
        self.iam.create_user(UserName="det-alice")
        self.iam.put_user_policy(UserName="det-alice", PolicyName="read",
                                 PolicyDocument=json.dumps(document))
        self.iam.create_group(GroupName="det-devs")
        self.iam.create_policy(PolicyName="det-local", PolicyDocument=json.dumps(document))
        filtered = self.aws("iam", "get-account-authorization-details", "--filter", "User",
                            "LocalManagedPolicy")
        self.assertEqual(filtered["GroupDetailList"], [])
        self.assertEqual(filtered["RoleDetailList"], [])
        alice = [u for u in filtered["UserDetailList"] if u["UserName"] == "det-alice"][0]
        self.assertEqual(alice["UserPolicyList"][0]["PolicyDocument"], document)
        self.assertTrue(all(not p["Arn"].startswith("arn:aws:iam::aws:")
                            for p in filtered["Policies"]))
        whole = self.aws("iam", "get-account-authorization-details", "--no-paginate")
        paged = self.aws("iam", "get-account-authorization-details", "--page-size", "1")
        for name in ("UserDetailList", "GroupDetailList", "RoleDetailList", "Policies"):
            self.assertEqual(paged[name], whole[name], name)
        names = [p["Arn"] for p in paged["Policies"]]
        self.assertEqual(len(names), len(set(names)))
        # The AWS managed policies come after the customer's.
        managed = [n.startswith("arn:aws:iam::aws:") for n in names]
        self.assertEqual(managed, sorted(managed))
        self.assertIn("Invalid authorization-details Filter",
                      self.refused("iam", "get-account-authorization-details", "--filter", "user"))


if __name__ == "__main__":
    unittest.main()
