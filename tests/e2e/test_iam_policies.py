"""Customer managed policies and their versions through the AWS CLI and boto3 (root keys): creating
and reading a policy, up to five versions with one default, attachments to users, groups and roles
and use as a permissions boundary, the entities that use a policy (paged by the CLI), listings by
scope, deletion once unused, refusals that change nothing, and the state after a restart. Under
enforcement "all" decisions follow the default version, also after the server was killed amid
version changes."""

import json
import os
import shutil
import tempfile
import threading
import unittest
import urllib.parse

import botocore.config

from harness import ACCOUNT_ID, REGIONS, class_server, close_class_server, session
from test_authorization import iam_settings
from test_iam_roles import aws_iam, refusal

READERS = f"arn:aws:iam::{ACCOUNT_ID}:policy/team/Readers"
ADMIN = "arn:aws:iam::aws:policy/AdministratorAccess"
SEEDED = [
    "arn:aws:iam::aws:policy/AWSStepFunctionsFullAccess",
    "arn:aws:iam::aws:policy/AdministratorAccess",
    "arn:aws:iam::aws:policy/ReadOnlyAccess",
    "arn:aws:iam::aws:policy/service-role/AWSLambdaBasicExecutionRole",
    "arn:aws:iam::aws:policy/service-role/AWSLambdaRole",
    "arn:aws:iam::aws:policy/service-role/AmazonECSTaskExecutionRolePolicy",
]
TRUST = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Principal": {"Service": "ec2.amazonaws.com"},
     "Action": "sts:AssumeRole"}]})


def allow(*actions):
    return {"Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": list(actions), "Resource": "*"}]}


P1 = allow("iam:ListUsers", "iam:ListGroups")
P2 = allow("iam:ListUsers")


def client(server, service, key=None, secret=None):
    return session().client(
        service, region_name=REGIONS[0], endpoint_url=server.endpoint,
        aws_access_key_id=key or server.access_key,
        aws_secret_access_key=secret or server.secret_key,
        config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))


class ServerCase(unittest.TestCase):
    enforcement = "record"

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-policies-", iam=iam_settings(cls.enforcement)):
            cls.server.start()
        cls.iam = client(cls.server, "iam")

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def restart(self, kill=False):
        if kill:
            self.server.process.kill()
            self.server.process.wait(timeout=20)
        else:
            self.assertEqual(self.server.stop(), 0)
        self.server.start()
        type(self).iam = client(self.server, "iam")


class ManagedPolicies(ServerCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.temp = tempfile.mkdtemp(prefix="quoravin-policy-files-")
        for name, document in (("p1", P1), ("p2", P2)):
            with open(os.path.join(cls.temp, name + ".json"), "w") as out:
                json.dump(document, out, indent=2)
        for user in ("alice", "bob"):
            cls.iam.create_user(UserName=user)
        cls.iam.create_group(GroupName="devs")
        cls.iam.create_role(RoleName="app", AssumeRolePolicyDocument=TRUST)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)
        super().tearDownClass()

    def aws(self, *args):
        return aws_iam(self, self.server, *args)

    def file(self, name):
        return "file://" + os.path.join(self.temp, name + ".json")

    def entities(self, *extra):
        """The roles, users and groups using Readers as the CLI pages through them, one entity
        per request (--page-size 1) and per call (--max-items 1, resumed with
        --starting-token)."""
        roles, users, groups = [], [], []
        token = None
        for _ in range(10):
            found = self.aws("list-entities-for-policy", "--policy-arn", READERS, "--max-items",
                             "1", "--page-size", "1", *extra,
                             *(["--starting-token", token] if token else []))
            got = ([role["RoleName"] for role in found["PolicyRoles"]],
                   [user["UserName"] for user in found["PolicyUsers"]],
                   [group["GroupName"] for group in found["PolicyGroups"]])
            roles, users, groups = roles + got[0], users + got[1], groups + got[2]
            token = found.get("NextToken")
            if not token:
                return roles, users, groups
        raise AssertionError("the pages did not end")

    @unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
    def test_policy_versions_attachments_and_deletion_with_the_cli(self):
        created = self.aws("create-policy", "--policy-name", "Readers", "--path", "/team/",
                           "--policy-document", self.file("p1"))["Policy"]
        self.assertRegex(created["PolicyId"], r"^ANPA[0-9A-F]{17}$")
        self.assertEqual((created["Arn"], created["DefaultVersionId"], created["AttachmentCount"],
                          created["IsAttachable"], created["UpdateDate"]),
                         (READERS, "v1", 0, True, created["CreateDate"]))

        # Versions.
        v2 = self.aws("create-policy-version", "--policy-arn", READERS, "--policy-document",
                      self.file("p2"), "--set-as-default")["PolicyVersion"]
        self.assertEqual((v2["VersionId"], v2["IsDefaultVersion"]), ("v2", True))
        listed = self.aws("list-policy-versions", "--policy-arn", READERS)["Versions"]
        self.assertEqual([(v["VersionId"], v["IsDefaultVersion"]) for v in listed],
                         [("v2", True), ("v1", False)])
        v1 = self.aws("get-policy-version", "--policy-arn", READERS, "--version-id", "v1")
        self.assertEqual(v1["PolicyVersion"]["Document"], P1)
        policy = self.aws("get-policy", "--policy-arn", READERS)["Policy"]
        self.assertEqual((policy["DefaultVersionId"], policy["UpdateDate"]),
                         ("v2", v2["CreateDate"]))
        for number in (3, 4, 5):
            made = self.aws("create-policy-version", "--policy-arn", READERS,
                            "--policy-document", self.file("p2"))["PolicyVersion"]
            self.assertEqual(made["VersionId"], f"v{number}")
        self.assertEqual(
            refusal(lambda: self.iam.create_policy_version(PolicyArn=READERS,
                                                           PolicyDocument=json.dumps(P2))),
            (409, "LimitExceeded", "A policy can have at most five versions"))
        self.aws("delete-policy-version", "--policy-arn", READERS, "--version-id", "v3")
        made = self.aws("create-policy-version", "--policy-arn", READERS, "--policy-document",
                        self.file("p1"))["PolicyVersion"]
        self.assertEqual(made["VersionId"], "v6")

        # Attachments and the boundary.
        self.aws("attach-user-policy", "--user-name", "alice", "--policy-arn", READERS)
        self.aws("attach-group-policy", "--group-name", "devs", "--policy-arn", READERS)
        self.aws("attach-role-policy", "--role-name", "app", "--policy-arn", READERS)
        self.aws("put-user-permissions-boundary", "--user-name", "bob", "--permissions-boundary",
                 READERS)
        policy = self.aws("get-policy", "--policy-arn", READERS)["Policy"]
        self.assertEqual((policy["AttachmentCount"], policy["PermissionsBoundaryUsageCount"]),
                         (3, 1))
        # The CLI pages through one entity at a time and joins the pages.
        self.assertEqual(self.entities(), (["app"], ["alice"], ["devs"]))
        self.assertEqual(self.entities("--entity-filter", "Role"), (["app"], [], []))
        self.assertEqual(self.entities("--policy-usage-filter", "PermissionsBoundary"),
                         ([], ["bob"], []))
        pages = list(self.iam.get_paginator("list_entities_for_policy").paginate(
            PolicyArn=READERS, PaginationConfig={"PageSize": 1}))
        self.assertEqual(len(pages), 3)
        attached = self.aws("list-policies", "--only-attached", "--scope", "Local",
                            "--path-prefix", "/team/")["Policies"]
        self.assertEqual([(p["Arn"], p["AttachmentCount"]) for p in attached], [(READERS, 3)])

        # The versions, the default and the attachments survive a restart.
        before = (self.iam.get_policy(PolicyArn=READERS)["Policy"],
                  self.iam.list_policy_versions(PolicyArn=READERS)["Versions"])
        self.restart()
        after = (self.iam.get_policy(PolicyArn=READERS)["Policy"],
                 self.iam.list_policy_versions(PolicyArn=READERS)["Versions"])
        self.assertEqual(after, before)

        # Deletion waits for every use and for the versions but the default.
        in_use = (409, "DeleteConflict", "Cannot delete a policy attached to entities.")
        releases = [
            lambda: self.iam.detach_user_policy(UserName="alice", PolicyArn=READERS),
            lambda: self.iam.detach_group_policy(GroupName="devs", PolicyArn=READERS),
            lambda: self.iam.detach_role_policy(RoleName="app", PolicyArn=READERS),
            lambda: self.iam.delete_user_permissions_boundary(UserName="bob"),
        ] + [lambda v=v: self.iam.delete_policy_version(PolicyArn=READERS, VersionId=v)
             for v in ("v1", "v4", "v5", "v6")]
        for release in releases:
            self.assertEqual(refusal(lambda: self.iam.delete_policy(PolicyArn=READERS)), in_use)
            release()
        self.aws("delete-policy", "--policy-arn", READERS)
        self.assertEqual(refusal(lambda: self.iam.get_policy(PolicyArn=READERS))[:2],
                         (404, "NoSuchEntity"))

    @unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
    def test_listing_by_scope(self):
        self.iam.create_policy(PolicyName="Listed", PolicyDocument=json.dumps(P2))
        aws = self.aws("list-policies", "--scope", "AWS")["Policies"]
        self.assertEqual([p["Arn"] for p in aws], SEEDED)
        everything = [p["Arn"] for p in self.aws("list-policies")["Policies"]]
        customer = [arn for arn in everything if arn not in SEEDED]
        self.assertIn(f"arn:aws:iam::{ACCOUNT_ID}:policy/Listed", customer)
        self.assertEqual(everything, sorted(customer) + SEEDED)
        paged = [p["Arn"] for p in self.aws("list-policies", "--page-size", "1")["Policies"]]
        self.assertEqual(paged, everything)
        self.iam.delete_policy(PolicyArn=f"arn:aws:iam::{ACCOUNT_ID}:policy/Listed")

    def test_bad_input_is_refused_and_changes_nothing(self):
        arn = self.iam.create_policy(PolicyName="Kept", Path="/kept/",
                                     PolicyDocument=json.dumps(P1))["Policy"]["Arn"]
        self.iam.create_role(RoleName="full", AssumeRolePolicyDocument=TRUST)
        for number in range(10):
            made = self.iam.create_policy(PolicyName=f"Fill{number}", Path="/fill/",
                                          PolicyDocument=json.dumps(P2))["Policy"]["Arn"]
            self.iam.attach_role_policy(RoleName="full", PolicyArn=made)

        def state():
            return (self.iam.get_policy(PolicyArn=arn)["Policy"],
                    self.iam.list_policy_versions(PolicyArn=arn)["Versions"],
                    self.iam.list_policies(Scope="Local")["Policies"],
                    self.iam.list_attached_role_policies(RoleName="full")["AttachedPolicies"])

        before = state()
        oversized = '{"Statement":{"Effect":"Allow","Action":"s3:GetObject","Resource":"'
        oversized += "r" * (6145 - len(oversized) - 3) + '"}}'
        cases = [
            ("deleting an AWS managed policy", lambda: self.iam.delete_policy(PolicyArn=ADMIN),
             (400, "UnmodifiableEntity", "AWS managed policies cannot be deleted")),
            ("a version on an AWS managed policy",
             lambda: self.iam.create_policy_version(PolicyArn=ADMIN, PolicyDocument=json.dumps(P1)),
             (400, "UnmodifiableEntity", "AWS managed policies cannot be modified")),
            ("deleting the default version",
             lambda: self.iam.delete_policy_version(PolicyArn=arn, VersionId="v1"),
             (409, "DeleteConflict", "Cannot delete the default policy version")),
            ("6,145 characters",
             lambda: self.iam.create_policy_version(PolicyArn=arn, PolicyDocument=oversized),
             (409, "LimitExceeded", "Policy document exceeds size limit")),
            ("a principal",
             lambda: self.iam.create_policy(PolicyName="P", PolicyDocument=json.dumps(
                 {"Statement": {"Effect": "Allow", "Action": "s3:*", "Resource": "*",
                                "Principal": "*"}})),
             (400, "MalformedPolicyDocument", "Invalid IAM policy document")),
            ("the same name and path",
             lambda: self.iam.create_policy(PolicyName="Kept", Path="/kept/",
                                            PolicyDocument=json.dumps(P2)),
             (409, "EntityAlreadyExists", "Policy with name Kept already exists.")),
            ("scope", lambda: self.iam.list_policies(Scope="aws"),
             (400, "InvalidParameterValue", "Invalid value for parameter Scope: aws")),
            ("usage filter",
             lambda: self.iam.list_entities_for_policy(PolicyArn=arn, PolicyUsageFilter="X"),
             (400, "ValidationError", "Invalid policy usage filter")),
            ("entity filter", lambda: self.iam.list_entities_for_policy(PolicyArn=arn,
                                                                        EntityFilter="X"),
             (400, "ValidationError", "Invalid entity filter")),
            ("description",
             lambda: self.iam.create_policy(PolicyName="P", PolicyDocument=json.dumps(P1),
                                            Description="\u20ac"),
             (400, "ValidationError", "Invalid IAM description")),
            ("an 11th attachment to a role",
             lambda: self.iam.attach_role_policy(RoleName="full", PolicyArn=arn),
             (409, "LimitExceeded", "Role managed policy limit reached")),
            ("a colon in the path",
             lambda: self.iam.create_policy(PolicyName="P", Path="/x:aws:policy/",
                                            PolicyDocument=json.dumps(P1)),
             (400, "ValidationError", "Invalid IAM path")),
        ] + [
            (f"version id {version}",
             lambda version=version: self.iam.get_policy_version(
                 PolicyArn="not the ARN of any policy", VersionId=version),
             (400, "ValidationError", "Invalid policy version ID"))
            for version in ("v0", "v01", "V1", "1")
        ]
        for name, call, expected in cases:
            with self.subTest(name):
                self.assertEqual(refusal(call), expected)
                self.assertEqual(state(), before)


class DefaultVersionDecisions(ServerCase):
    """Under enforcement "all" a user's decisions follow the default version of the policies
    attached to it."""

    enforcement = "all"

    def user(self, name, policy_arn):
        self.iam.create_user(UserName=name)
        self.iam.attach_user_policy(UserName=name, PolicyArn=policy_arn)
        key = self.iam.create_access_key(UserName=name)["AccessKey"]
        return client(self.server, "iam", key["AccessKeyId"], key["SecretAccessKey"])

    def allowed(self, call):
        try:
            call()
            return True
        except self.iam.exceptions.ClientError as error:
            self.assertEqual(error.response["ResponseMetadata"]["HTTPStatusCode"], 403)
            return False

    def test_list_groups_follows_the_default_version(self):
        arn = self.iam.create_policy(PolicyName="Readers", Path="/team/",
                                     PolicyDocument=json.dumps(P1))["Policy"]["Arn"]
        alice = self.user("alice", arn)
        self.assertTrue(self.allowed(alice.list_groups))
        self.iam.create_policy_version(PolicyArn=arn, PolicyDocument=json.dumps(P2),
                                       SetAsDefault=True)
        self.assertTrue(self.allowed(alice.list_users))
        self.assertFalse(self.allowed(alice.list_groups))
        self.iam.set_default_policy_version(PolicyArn=arn, VersionId="v1")
        self.assertTrue(self.allowed(alice.list_groups))

    def test_a_kill_amid_default_changes_leaves_each_policy_on_its_default(self):
        users = {"ListUsers": allow("iam:ListUsers"), "ListGroups": allow("iam:ListGroups")}
        arns = [self.iam.create_policy(PolicyName=f"Switch{n}", PolicyDocument=json.dumps(
            users["ListUsers"]))["Policy"]["Arn"] for n in range(4)]
        for n, arn in enumerate(arns):
            self.user(f"switch{n}", arn)
        stop = threading.Event()

        def churn(arn):
            iam = client(self.server, "iam")
            flip = 0
            while not stop.is_set():
                flip += 1
                try:
                    versions = iam.list_policy_versions(PolicyArn=arn)["Versions"]
                    for version in versions:
                        if not version["IsDefaultVersion"] and len(versions) >= 4:
                            iam.delete_policy_version(PolicyArn=arn, VersionId=version["VersionId"])
                    iam.create_policy_version(
                        PolicyArn=arn, SetAsDefault=True,
                        PolicyDocument=json.dumps(users["ListGroups" if flip % 2 else "ListUsers"]))
                except Exception:  # the server goes away under the calls
                    return

        threads = [threading.Thread(target=churn, args=(arn,)) for arn in arns]
        for thread in threads:
            thread.start()
        stop.wait(1.5)
        self.restart(kill=True)
        stop.set()
        for thread in threads:
            thread.join(timeout=30)

        keys = {}
        for n, arn in enumerate(arns):
            default = next(v["VersionId"] for v in self.iam.list_policy_versions(PolicyArn=arn)[
                "Versions"] if v["IsDefaultVersion"])
            document = self.iam.get_policy_version(PolicyArn=arn, VersionId=default)[
                "PolicyVersion"]["Document"]
            if isinstance(document, str):
                document = json.loads(urllib.parse.unquote(document))
            action = document["Statement"][0]["Action"][0]
            if f"switch{n}" not in keys:
                key = self.iam.create_access_key(UserName=f"switch{n}")["AccessKey"]
                keys[f"switch{n}"] = client(self.server, "iam", key["AccessKeyId"],
                                            key["SecretAccessKey"])
            caller = keys[f"switch{n}"]
            with self.subTest(policy=arn, default=default):
                self.assertEqual(self.allowed(caller.list_users), action == "iam:ListUsers")
                self.assertEqual(self.allowed(caller.list_groups), action == "iam:ListGroups")


if __name__ == "__main__":
    unittest.main()
