"""IAM instance profiles and the tags of roles, managed policies and profiles as real clients use
them: the AWS CLI and boto3 signed with the root keys create a profile, put a role into it, list
and delete it; refusals leave everything as it was; and under enforcement "all" a caller needs
iam:PassRole on the role it puts into a profile."""

import json
import shutil
import unittest

import boto3
import botocore.config

from harness import ACCOUNT_ID, ServerTestCase, class_server, close_class_server
from test_authorization import iam_settings
from test_iam_roles import TRUST, aws_iam, refusal

POLICY = {"Version": "2012-10-17",
          "Statement": [{"Effect": "Allow", "Action": "s3:GetObject", "Resource": "*"}]}


class InstanceProfiles(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        iam = cls.server.client("iam")
        for name in ("app", "db"):
            iam.create_role(RoleName=name, AssumeRolePolicyDocument=json.dumps(TRUST))

    def setUp(self):
        self.iam = self.server.client("iam")

    def aws(self, *args, ok=True):
        return aws_iam(self, self.server, *args, ok=ok)

    @unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
    def test_a_profile_holds_one_role_with_the_aws_cli(self):
        web = self.aws("create-instance-profile", "--instance-profile-name", "web",
                       "--path", "/ops/")["InstanceProfile"]
        self.assertRegex(web["InstanceProfileId"], r"^AIPA[0-9A-F]{17}$")
        self.assertEqual(web["Arn"], f"arn:aws:iam::{ACCOUNT_ID}:instance-profile/ops/web")
        self.assertEqual((web["Path"], web["Roles"]), ("/ops/", []))
        self.aws("create-instance-profile", "--instance-profile-name", "plain")

        self.aws("add-role-to-instance-profile", "--instance-profile-name", "web",
                 "--role-name", "app")
        got = self.aws("get-instance-profile", "--instance-profile-name", "web")["InstanceProfile"]
        self.assertEqual([role["RoleName"] for role in got["Roles"]], ["app"])
        self.assertEqual(got["CreateDate"], web["CreateDate"])
        self.assertIn("already exists",
                      self.aws("add-role-to-instance-profile", "--instance-profile-name", "web",
                               "--role-name", "app", ok=False))

        listed = self.aws("list-instance-profiles", "--path-prefix", "/ops/")["InstanceProfiles"]
        self.assertEqual([profile["InstanceProfileName"] for profile in listed], ["web"])
        for_role = self.aws("list-instance-profiles-for-role", "--role-name", "app")
        self.assertEqual([p["InstanceProfileName"] for p in for_role["InstanceProfiles"]], ["web"])

        self.assertIn("DeleteConflict", self.aws("delete-role", "--role-name", "app", ok=False))
        self.assertIn("Remove roles before deleting the instance profile",
                      self.aws("delete-instance-profile", "--instance-profile-name", "web",
                               ok=False))
        self.aws("remove-role-from-instance-profile", "--instance-profile-name", "web",
                 "--role-name", "app")
        self.aws("delete-instance-profile", "--instance-profile-name", "web")
        self.assertEqual(self.aws("list-instance-profiles-for-role",
                                  "--role-name", "app")["InstanceProfiles"], [])

    def test_refusals_name_the_fault_and_change_nothing(self):
        self.iam.create_instance_profile(InstanceProfileName="full")
        self.iam.add_role_to_instance_profile(InstanceProfileName="full", RoleName="app")
        before = self.iam.get_instance_profile(InstanceProfileName="full")["InstanceProfile"]
        cases = [
            ("the same role again",
             lambda: self.iam.add_role_to_instance_profile(InstanceProfileName="full",
                                                           RoleName="app"),
             (409, "EntityAlreadyExists", "Instance profile role with name app already exists.")),
            ("a second role",
             lambda: self.iam.add_role_to_instance_profile(InstanceProfileName="full",
                                                           RoleName="db"),
             (409, "LimitExceeded", "An instance profile can contain only one role")),
            ("a prefix without its last slash",
             lambda: self.iam.list_instance_profiles(PathPrefix="/ops"),
             (400, "ValidationError", "Invalid IAM path")),
            ("a missing profile",
             lambda: self.iam.get_instance_profile(InstanceProfileName="nope"),
             (404, "NoSuchEntity", "The instance profile with name nope cannot be found.")),
        ]
        for name, call, expected in cases:
            with self.subTest(name):
                self.assertEqual(refusal(call), expected)
        self.assertEqual(self.iam.get_instance_profile(InstanceProfileName="full")["InstanceProfile"],
                         before)

    def test_tags_of_roles_policies_and_profiles(self):
        iam = self.iam
        iam.tag_role(RoleName="db", Tags=[{"Key": "env", "Value": "1"}])
        iam.tag_role(RoleName="db", Tags=[{"Key": "env", "Value": "2"},
                                          {"Key": "Env", "Value": "3"}])
        self.assertEqual(iam.list_role_tags(RoleName="db")["Tags"],
                         [{"Key": "Env", "Value": "3"}, {"Key": "env", "Value": "2"}])
        self.assertEqual(refusal(lambda: iam.untag_role(RoleName="db",
                                                        TagKeys=[f"k{i}" for i in range(51)])),
                         (400, "ValidationError", "Invalid IAM tag keys"))
        iam.untag_role(RoleName="db", TagKeys=["Env"])
        self.assertEqual(iam.get_role(RoleName="db")["Role"]["Tags"],
                         [{"Key": "env", "Value": "2"}])

        arn = iam.create_policy(PolicyName="tagged", PolicyDocument=json.dumps(POLICY))[
            "Policy"]["Arn"]
        iam.tag_policy(PolicyArn=arn, Tags=[{"Key": "b", "Value": ""}, {"Key": "a", "Value": "x"}])
        self.assertEqual(iam.list_policy_tags(PolicyArn=arn)["Tags"],
                         [{"Key": "a", "Value": "x"}, {"Key": "b", "Value": ""}])
        admin = "arn:aws:iam::aws:policy/AdministratorAccess"
        self.assertEqual(refusal(lambda: iam.tag_policy(PolicyArn=admin,
                                                        Tags=[{"Key": "a", "Value": "x"}])),
                         (400, "UnmodifiableEntity", "AWS managed policies cannot be modified"))
        self.assertEqual(iam.list_policy_tags(PolicyArn=admin)["Tags"], [])

        iam.create_instance_profile(InstanceProfileName="tagged",
                                    Tags=[{"Key": "z", "Value": "1"}, {"Key": "m", "Value": "2"}])
        self.assertEqual(iam.list_instance_profile_tags(InstanceProfileName="tagged")["Tags"],
                         [{"Key": "z", "Value": "1"}, {"Key": "m", "Value": "2"}])
        iam.tag_instance_profile(InstanceProfileName="tagged", Tags=[{"Key": "a", "Value": "3"}])
        iam.untag_instance_profile(InstanceProfileName="tagged", TagKeys=["m"])
        self.assertEqual(iam.list_instance_profile_tags(InstanceProfileName="tagged")["Tags"],
                         [{"Key": "a", "Value": "3"}, {"Key": "z", "Value": "1"}])
        page = iam.list_instance_profile_tags(InstanceProfileName="tagged", MaxItems=1)
        self.assertEqual((page["Tags"], page["IsTruncated"]), ([{"Key": "a", "Value": "3"}], True))


class PassRoleUnderEnforcement(unittest.TestCase):
    """Under enforcement "all", putting a role into a profile also needs iam:PassRole on it."""

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-profiles-", iam=iam_settings("all")):
            cls.server.start()

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def user_client(self, name, actions):
        root = self.server.client("iam")
        root.create_user(UserName=name)
        root.put_user_policy(UserName=name, PolicyName="p", PolicyDocument=json.dumps(
            {"Version": "2012-10-17",
             "Statement": [{"Effect": "Allow", "Action": actions, "Resource": "*"}]}))
        key = root.create_access_key(UserName=name)["AccessKey"]
        return boto3.client(
            "iam", endpoint_url=self.server.endpoint, region_name="us-east-1",
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

    def test_adding_a_role_needs_pass_role(self):
        root = self.server.client("iam")
        root.create_role(RoleName="app", AssumeRolePolicyDocument=json.dumps(TRUST))
        root.create_instance_profile(InstanceProfileName="web")
        without = self.user_client("builder", ["iam:AddRoleToInstanceProfile"])
        status, code, _ = refusal(lambda: without.add_role_to_instance_profile(
            InstanceProfileName="web", RoleName="app"))
        self.assertEqual((status, code), (403, "AccessDenied"))
        self.assertEqual(root.get_instance_profile(InstanceProfileName="web")[
            "InstanceProfile"]["Roles"], [])

        allowed = self.user_client("deployer", ["iam:AddRoleToInstanceProfile", "iam:PassRole"])
        allowed.add_role_to_instance_profile(InstanceProfileName="web", RoleName="app")
        self.assertEqual([r["RoleName"] for r in root.get_instance_profile(
            InstanceProfileName="web")["InstanceProfile"]["Roles"]], ["app"])


if __name__ == "__main__":
    unittest.main()
