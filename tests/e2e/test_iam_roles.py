"""IAM roles as real clients use them: creation with a trust policy, inline and attached
policies, updates and permissions boundaries, Marker paging and deletion through the AWS CLI and
boto3 signed with the root keys; refusals of bad input that leave the role as it was; persistence
across a restart and across a SIGKILL in the middle of a stream of creations; and a role session
decided by exactly its role's policies and boundary under enforcement "all"."""

import json
import os
import random
import shutil
import tempfile
import threading
import unittest

import botocore.config
import botocore.exceptions

from harness import (ACCOUNT_ID, REGIONS, Server, ServerTestCase, class_server, close_class_server,
                     plant, session)
from test_authorization import iam_settings
from test_iam_api import error_of, raw_call
import warm_cli

TRUST = {"Version": "2012-10-17",
         "Statement": [{"Effect": "Allow", "Principal": {"Service": "ec2.amazonaws.com"},
                        "Action": "sts:AssumeRole"}]}
POLICY = {"Version": "2012-10-17",
          "Statement": [{"Effect": "Allow", "Action": ["s3:GetObject"],
                         "Resource": "arn:aws:s3:::bucket-1/*"}]}
READ_ONLY = "arn:aws:iam::aws:policy/ReadOnlyAccess"
ADMIN = "arn:aws:iam::aws:policy/AdministratorAccess"


def sized_policy(size):
    """An identity policy of exactly `size` characters that are not white space."""
    head = '{"Statement":{"Effect":"Allow","Action":"s3:GetObject","Resource":"'
    tail = '"}}'
    return head + "r" * (size - len(head) - len(tail)) + tail


def refusal(call):
    """(HTTP status, code, message) of a call that must fail."""
    try:
        call()
    except botocore.exceptions.ClientError as error:
        response = error.response
        return (response["ResponseMetadata"]["HTTPStatusCode"], response["Error"]["Code"],
                response["Error"]["Message"])
    raise AssertionError("the call succeeded")


def aws_iam(case, server, *args, ok=True):
    """Runs `aws iam ARGS` as the server's root; its parsed JSON output, or with ok=False the
    error text of a call that must fail."""
    env = dict(server.env, AWS_ACCESS_KEY_ID=server.access_key,
               AWS_SECRET_ACCESS_KEY=server.secret_key, AWS_DEFAULT_REGION="us-east-1",
               AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull,
               AWS_MAX_ATTEMPTS="1", AWS_PAGER="")
    result = warm_cli.run(["aws", "--endpoint-url", server.endpoint, "--output", "json",
                           "iam", *args], env=env, capture_output=True, text=True, timeout=60)
    if not ok:
        case.assertNotEqual(result.returncode, 0, result.stdout)
        return result.stderr
    case.assertEqual(result.returncode, 0, result.stderr)
    return json.loads(result.stdout) if result.stdout.strip() else None


def role_state(iam, name):
    """Everything a client can read of one role."""
    role = iam.get_role(RoleName=name)["Role"]
    return (role, iam.list_role_policies(RoleName=name)["PolicyNames"],
            iam.list_attached_role_policies(RoleName=name)["AttachedPolicies"])


class RoleApi(ServerTestCase):
    def setUp(self):
        self.iam = self.server.client("iam")

    def aws(self, *args, ok=True):
        return aws_iam(self, self.server, *args, ok=ok)

    @unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
    def test_role_lifecycle_with_the_aws_cli(self):
        temp = tempfile.mkdtemp(prefix="quoravin-roles-")
        self.addCleanup(shutil.rmtree, temp, True)
        trust_file = os.path.join(temp, "trust.json")
        with open(trust_file, "w") as out:
            json.dump(TRUST, out, indent=4)  # white space and all, stored as sent

        role = self.aws("create-role", "--role-name", "app", "--path", "/svc/",
                        "--assume-role-policy-document", f"file://{trust_file}",
                        "--description", "d", "--max-session-duration", "7200",
                        "--tags", "Key=team,Value=a")["Role"]
        self.assertRegex(role["RoleId"], r"^AROA[0-9A-F]{17}$")
        self.assertEqual(role["Arn"], f"arn:aws:iam::{ACCOUNT_ID}:role/svc/app")
        self.assertEqual(role["AssumeRolePolicyDocument"], TRUST)
        self.assertEqual((role["Description"], role["MaxSessionDuration"], role["Tags"]),
                         ("d", 7200, [{"Key": "team", "Value": "a"}]))
        got = self.aws("get-role", "--role-name", "app")["Role"]
        self.assertEqual(got["RoleLastUsed"], {})
        self.assertNotIn("PermissionsBoundary", got)
        self.assertEqual(got["RoleId"], role["RoleId"])

        bounded = self.aws("create-role", "--role-name", "bounded", "--path", "/svc/",
                           "--assume-role-policy-document", json.dumps(TRUST),
                           "--permissions-boundary", READ_ONLY)["Role"]
        self.assertEqual(bounded["MaxSessionDuration"], 3600)
        self.assertEqual(self.aws("get-role", "--role-name", "bounded")["Role"]
                         ["PermissionsBoundary"],
                         {"PermissionsBoundaryType": "Policy", "PermissionsBoundaryArn": READ_ONLY})

        self.aws("put-role-policy", "--role-name", "app", "--policy-name", "read",
                 "--policy-document", json.dumps(POLICY))
        got = self.aws("get-role-policy", "--role-name", "app", "--policy-name", "read")
        self.assertEqual((got["RoleName"], got["PolicyName"], got["PolicyDocument"]),
                         ("app", "read", POLICY))
        self.assertEqual(self.aws("list-role-policies", "--role-name", "app")["PolicyNames"],
                         ["read"])
        for _ in range(2):
            self.aws("attach-role-policy", "--role-name", "app", "--policy-arn", READ_ONLY)
        self.assertEqual(self.aws("list-attached-role-policies", "--role-name", "app")
                         ["AttachedPolicies"],
                         [{"PolicyName": "ReadOnlyAccess", "PolicyArn": READ_ONLY}])

        # Each update shows in the next get-role.
        new_trust = {"Version": "2012-10-17",
                     "Statement": {"Effect": "Allow", "Action": "sts:AssumeRole",
                                   "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:root"}}}
        steps = [
            (("update-role", "--role-name", "app", "--description", "e",
              "--max-session-duration", "43200"),
             lambda r: (r["Description"], r["MaxSessionDuration"]), ("e", 43200)),
            (("update-role-description", "--role-name", "app", "--description", "f"),
             lambda r: r["Description"], "f"),
            (("update-assume-role-policy", "--role-name", "app", "--policy-document",
              json.dumps(new_trust)),
             lambda r: r["AssumeRolePolicyDocument"], new_trust),
            (("put-role-permissions-boundary", "--role-name", "app", "--permissions-boundary",
              ADMIN),
             lambda r: r["PermissionsBoundary"]["PermissionsBoundaryArn"], ADMIN),
            (("delete-role-permissions-boundary", "--role-name", "app"),
             lambda r: "PermissionsBoundary" in r, False),
        ]
        for args, seen, expected in steps:
            with self.subTest(args[0]):
                self.aws(*args)
                self.assertEqual(seen(self.aws("get-role", "--role-name", "app")["Role"]),
                                 expected)

        self.aws("create-role", "--role-name", "third", "--path", "/svc/",
                 "--assume-role-policy-document", json.dumps(TRUST))
        self.aws("create-role", "--role-name", "elsewhere", "--assume-role-policy-document",
                 json.dumps(TRUST))
        listed = self.aws("list-roles", "--path-prefix", "/svc/", "--page-size", "1")["Roles"]
        self.assertEqual([r["RoleName"] for r in listed], ["app", "bounded", "third"])

        conflict = "Cannot delete entity, must detach all policies first."
        for step in (("delete-role-policy", "--role-name", "app", "--policy-name", "read"),
                     ("detach-role-policy", "--role-name", "app", "--policy-arn", READ_ONLY)):
            error = self.aws("delete-role", "--role-name", "app", ok=False)
            self.assertIn("(DeleteConflict)", error)
            self.assertIn(conflict, error)
            self.aws(*step)
        self.aws("delete-role", "--role-name", "app")
        self.assertIn("(NoSuchEntity)", self.aws("get-role", "--role-name", "app", ok=False))
        self.assertEqual(refusal(lambda: self.iam.get_role(RoleName="app")),
                         (404, "NoSuchEntity", "The role with name app cannot be found."))

    def test_bad_input_leaves_the_role_unchanged(self):
        iam = self.iam
        iam.create_role(RoleName="kept", AssumeRolePolicyDocument=json.dumps(TRUST),
                        Description="kept")
        iam.put_role_policy(RoleName="kept", PolicyName="big",
                            PolicyDocument=sized_policy(6000))
        before = role_state(iam, "kept")

        def trust_with(**statement):
            return json.dumps({"Version": "2012-10-17", "Statement": [
                dict({"Effect": "Allow", "Action": "sts:AssumeRole"}, **statement)]})

        malformed = (400, "MalformedPolicyDocument", "Invalid IAM policy document")
        duration = (400, "ValidationError", "MaxSessionDuration must be between 3600 and 43200")
        trusts = {"Resource": trust_with(Principal={"Service": "ec2.amazonaws.com"},
                                         Resource="*"),
                  "NotPrincipal": trust_with(NotPrincipal={"AWS": "*"}),
                  "no Principal": trust_with()}
        cases = []
        for name, document in trusts.items():
            cases += [
                (f"create with a trust policy with {name}",
                 lambda d=document: iam.create_role(RoleName="kept2",
                                                    AssumeRolePolicyDocument=d), malformed),
                (f"replace by a trust policy with {name}",
                 lambda d=document: iam.update_assume_role_policy(RoleName="kept",
                                                                  PolicyDocument=d), malformed)]
        cases += [
            ("duration 43201", lambda: iam.update_role(RoleName="kept", MaxSessionDuration=43201),
             duration),
            ("created with duration 43201",
             lambda: iam.create_role(RoleName="kept2", AssumeRolePolicyDocument=json.dumps(TRUST),
                                     MaxSessionDuration=43201), duration),
            ("duration 3599, sent raw",
             lambda: self.raise_raw({"Action": "UpdateRole", "RoleName": "kept",
                                     "MaxSessionDuration": "3599"}), duration),
            ("created with duration 3599, sent raw",
             lambda: self.raise_raw({"Action": "CreateRole", "RoleName": "kept2",
                                     "AssumeRolePolicyDocument": json.dumps(TRUST),
                                     "MaxSessionDuration": "3599"}), duration),
            ("path /a", lambda: iam.create_role(RoleName="kept2", Path="/a",
                                                AssumeRolePolicyDocument=json.dumps(TRUST)),
             (400, "ValidationError", "Invalid IAM path")),
            ("service-linked path",
             lambda: iam.create_role(RoleName="kept2", Path="/aws-service-role/",
                                     AssumeRolePolicyDocument=json.dumps(TRUST)),
             (400, "UnmodifiableEntity",
              "Service-linked roles cannot be modified with this operation")),
            ("duplicate", lambda: iam.create_role(RoleName="kept",
                                                  AssumeRolePolicyDocument=json.dumps(TRUST)),
             (409, "EntityAlreadyExists", "Role with name kept already exists.")),
            ("service-linked role policy",
             lambda: iam.attach_role_policy(
                 RoleName="kept", PolicyArn="arn:aws:iam::aws:policy/aws-service-role/X"),
             (400, "PolicyNotAttachable",
              "Service-linked role policies cannot be attached to principals")),
            ("inline documents over the aggregate",
             lambda: iam.put_role_policy(RoleName="kept", PolicyName="more",
                                         PolicyDocument=sized_policy(5000)),
             (409, "LimitExceeded", "Role inline policies exceed aggregate size limit")),
            ("detaching a text that is not an ARN",
             lambda: iam.detach_role_policy(RoleName="kept", PolicyArn="this-text-is-not-an-arn"),
             (404, "NoSuchEntity",
              "The policy attachment with name this-text-is-not-an-arn cannot be found.")),
            ("a description with a control character",
             lambda: iam.update_role_description(RoleName="kept", Description="bell\x07"),
             (400, "ValidationError", "Invalid IAM description")),
            ("a policy past the ceiling of any policy text",
             lambda: iam.put_role_policy(RoleName="kept", PolicyName="wide",
                                         PolicyDocument=" " * 131073),
             (409, "LimitExceeded", "Policy document exceeds size limit")),
        ]
        for name, call, expected in cases:
            with self.subTest(name):
                self.assertEqual(refusal(call), expected)
                self.assertEqual(role_state(iam, "kept"), before)
        self.assertEqual(refusal(lambda: iam.get_role(RoleName="kept2"))[1], "NoSuchEntity")

    def raise_raw(self, params):
        status, root = raw_call(self.server, params)
        code, message = error_of(root)
        raise botocore.exceptions.ClientError(
            {"Error": {"Code": code, "Message": message},
             "ResponseMetadata": {"HTTPStatusCode": status}}, params["Action"])

    def test_boto3_pages_roles_with_its_marker(self):
        names = [f"pager-{i:02d}" for i in range(5)]
        for name in reversed(names):
            self.iam.create_role(RoleName=name, Path="/pager/",
                                 AssumeRolePolicyDocument=json.dumps(TRUST))
        pages = list(self.iam.get_paginator("list_roles").paginate(
            PathPrefix="/pager/", PaginationConfig={"PageSize": 2}))
        self.assertEqual([len(page["Roles"]) for page in pages], [2, 2, 1])
        self.assertEqual([r["RoleName"] for page in pages for r in page["Roles"]], names)
        self.assertTrue(all(r["RoleLastUsed"] == {} for page in pages for r in page["Roles"]))
        first = self.iam.list_roles(PathPrefix="/pager/", MaxItems=2)
        self.assertEqual(refusal(lambda: self.iam.list_roles(PathPrefix="/", Marker=first["Marker"])),
                         (400, "InvalidInput", "Invalid IAM pagination marker"))


class RolePersistence(unittest.TestCase):
    def test_roles_policies_attachments_and_boundaries_survive_a_restart(self):
        temp = tempfile.mkdtemp(prefix="quoravin-roles-")
        self.addCleanup(shutil.rmtree, temp, True)
        data_dir = os.path.join(temp, "data")
        with Server(config={"data_dir": data_dir}) as server:
            iam = server.client("iam")
            iam.create_role(RoleName="keeper", Path="/kept/",
                            AssumeRolePolicyDocument=json.dumps(TRUST, indent=2),
                            Description="kept", MaxSessionDuration=9000,
                            Tags=[{"Key": "k", "Value": "v"}], PermissionsBoundary=READ_ONLY)
            iam.create_role(RoleName="plain", AssumeRolePolicyDocument=json.dumps(TRUST))
            iam.put_role_policy(RoleName="keeper", PolicyName="p",
                                PolicyDocument=json.dumps(POLICY))
            iam.attach_role_policy(RoleName="keeper", PolicyArn=ADMIN)
            iam.attach_role_policy(RoleName="keeper", PolicyArn=READ_ONLY)
            before = [role_state(iam, name) for name in ("keeper", "plain")]
            document = iam.get_role_policy(RoleName="keeper", PolicyName="p")["PolicyDocument"]
        with Server(config={"data_dir": data_dir}) as server:
            iam = server.client("iam")
            self.assertEqual([role_state(iam, name) for name in ("keeper", "plain")], before)
            self.assertEqual(before[0][0]["PermissionsBoundary"]["PermissionsBoundaryArn"],
                             READ_ONLY)
            self.assertEqual(iam.get_role_policy(RoleName="keeper", PolicyName="p")
                             ["PolicyDocument"], document)


class RoleCreationSurvivesSigkill(unittest.TestCase):
    """Eight clients create roles as fast as they are answered; once a number of them (drawn
    at random) are acknowledged the server is killed with SIGKILL. After the restart every
    acknowledged role exists, with the id it was answered with."""

    CLIENTS = 8
    ROUNDS = 3

    def test_every_answered_creation_survives(self):
        seed = int.from_bytes(os.urandom(4), "big")
        draw = random.Random(seed)
        server = Server()
        self.addCleanup(server.close)
        server.start()
        for round_number in range(self.ROUNDS):
            with self.subTest(round=round_number, seed=seed):
                clients = [server.client("iam", read_timeout=30) for _ in range(self.CLIENTS)]
                acknowledged, lock = {}, threading.Condition()

                def create(iam, prefix):
                    for serial in range(10000):
                        name = f"{prefix}-{serial}"
                        try:
                            role = iam.create_role(RoleName=name,
                                                   AssumeRolePolicyDocument=json.dumps(TRUST))
                        except (botocore.exceptions.BotoCoreError,
                                botocore.exceptions.ClientError):
                            return
                        with lock:
                            acknowledged[name] = role["Role"]["RoleId"]
                            lock.notify_all()

                threads = [threading.Thread(target=create, args=(iam, f"r{round_number}-{n}"))
                           for n, iam in enumerate(clients)]
                for thread in threads:
                    thread.start()
                target = draw.randint(self.CLIENTS, 8 * self.CLIENTS)
                with lock:
                    lock.wait_for(lambda: len(acknowledged) >= target, timeout=120)
                server.process.kill()
                server.process.wait(timeout=30)
                for thread in threads:
                    thread.join(timeout=60)
                    self.assertFalse(thread.is_alive(), "a client did not stop after the kill")
                self.assertGreater(len(acknowledged), 0, "no creation was answered")

                server.start()
                iam = server.client("iam")
                stored = {role["RoleName"]: role["RoleId"]
                          for page in iam.get_paginator("list_roles").paginate()
                          for role in page["Roles"]}
                lost = {name: role_id for name, role_id in acknowledged.items()
                        if stored.get(name) != role_id}
                self.assertEqual(lost, {}, "acknowledged roles were lost")
        self.assertEqual(server.stop(), 0)


class RoleSessionUnderEnforcement(unittest.TestCase):
    """Under enforcement "all", a session of the role "worker" (planted by session_tool, the role
    itself made through the API) may do exactly what the role's policies and boundary allow."""

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-role-session-", iam=iam_settings("all")) as data_dir:
            cls.data_dir = data_dir
            cls.server.start()
            cls.server.client("iam").create_role(RoleName="worker",
                                                 AssumeRolePolicyDocument=json.dumps(TRUST))
            cls.server.stop()
            cls.session = plant("session", cls.data_dir, "worker", "ci", "3600")
            cls.server.start()

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def test_the_session_follows_its_roles_policies_and_boundary(self):
        session_iam = session().client(
            "iam", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=self.session["key"], aws_secret_access_key=self.session["secret"],
            aws_session_token=self.session["token"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        root = self.server.client("iam")
        denied = (403, "AccessDenied", "Caller is not authorized to perform this operation")

        root.attach_role_policy(RoleName="worker", PolicyArn=READ_ONLY)
        self.assertIsInstance(session_iam.list_users()["Users"], list)
        self.assertEqual(refusal(lambda: session_iam.create_user(UserName="made-1")), denied)

        root.put_role_policy(RoleName="worker", PolicyName="create-users",
                             PolicyDocument=json.dumps({"Version": "2012-10-17", "Statement": [
                                 {"Effect": "Allow", "Action": "iam:CreateUser",
                                  "Resource": "*"}]}))
        self.assertEqual(session_iam.create_user(UserName="made-2")["User"]["UserName"], "made-2")

        root.put_role_permissions_boundary(RoleName="worker", PermissionsBoundary=READ_ONLY)
        self.assertEqual(refusal(lambda: session_iam.create_user(UserName="made-3")), denied)
        self.assertIsInstance(session_iam.list_users()["Users"], list)


if __name__ == "__main__":
    unittest.main()
