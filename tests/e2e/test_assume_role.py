"""STS AssumeRole under enforcement "all", with the AWS CLI and boto3 as the callers: who may take
a role (its trust policy, the caller's own policies, boundary and deny, the external id), how long
the session lasts, what the temporary credentials may do, and that their secret and token leave
the server only in the reply."""

import datetime
import json
import os
import re
import shutil
import tempfile
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import (ACCOUNT_ID, REGIONS, Server, class_server, close_class_server, lookup_events,
                     session)
from test_authorization import iam_settings
from test_iam_roles import refusal
import warm_cli

ROLE_ARN = f"arn:aws:iam::{ACCOUNT_ID}:role/"
USER_ARN = f"arn:aws:iam::{ACCOUNT_ID}:user/"
READ_ONLY = "arn:aws:iam::aws:policy/ReadOnlyAccess"
LIST_ONLY = {"Version": "2012-10-17",
             "Statement": [{"Effect": "Allow", "Action": "iam:List*", "Resource": "*"}]}


def trust(principal, condition=None):
    statement = {"Effect": "Allow", "Principal": {"AWS": principal}, "Action": "sts:AssumeRole"}
    if condition:
        statement["Condition"] = condition
    return json.dumps({"Version": "2012-10-17", "Statement": [statement]})


def allow_assume(role):
    return json.dumps({"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Action": "sts:AssumeRole", "Resource": ROLE_ARN + role}]})


def raw_assume_role(server, key, secret, params):
    """An AssumeRole form POST signed with the key, for input a client refuses to send; returns
    (status, code, message)."""
    body = urllib.parse.urlencode(dict({"Action": "AssumeRole", "Version": "2011-06-15"},
                                       **params)).encode()
    request = botocore.awsrequest.AWSRequest(
        method="POST", url=server.endpoint + "/", data=body,
        headers={"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"})
    botocore.auth.SigV4Auth(botocore.credentials.Credentials(key, secret), "sts",
                            REGIONS[0]).add_auth(request)
    status, _, reply = server.request("POST", "/", body=body, headers=dict(request.headers.items()))
    error = next(element for element in ET.fromstring(reply).iter() if element.tag.endswith("Error"))
    text = {child.tag.rsplit("}", 1)[-1]: child.text for child in error}
    return status, text.get("Code"), text.get("Message")


def denied(message):
    return (403, "AccessDenied", message)


class AssumeRole(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-assume-role-", iam=iam_settings("all")) as data_dir:
            cls.data_dir = data_dir
            cls.server.start()
            cls.root = cls.server.client("iam")
            cls.keys = {}
            for user in ("alice", "bob", "carol", "dave"):
                cls.root.create_user(UserName=user)
                key = cls.root.create_access_key(UserName=user)["AccessKey"]
                cls.keys[user] = (key["AccessKeyId"], key["SecretAccessKey"])
            named = [USER_ARN + user for user in ("alice", "carol", "dave")]
            roles = {"app": trust(named), "by-root": trust(f"arn:aws:iam::{ACCOUNT_ID}:root"),
                     "by-anyone": trust("*"), "bob-only": trust(USER_ARN + "bob"),
                     "external": trust(USER_ARN + "alice",
                                       {"StringEquals": {"sts:ExternalId": "ext-1"}}),
                     "long": trust(USER_ARN + "alice"), "chained": trust(ROLE_ARN + "long"),
                     "service-only": json.dumps({"Version": "2012-10-17", "Statement": [
                         {"Effect": "Allow", "Principal": {"Service": "ec2.amazonaws.com"},
                          "Action": "sts:AssumeRole"}]})}
            for name, document in roles.items():
                cls.root.create_role(RoleName=name, AssumeRolePolicyDocument=document)
                cls.root.put_role_policy(RoleName=name, PolicyName="list",
                                         PolicyDocument=json.dumps(LIST_ONLY))
            cls.root.put_user_policy(UserName="carol", PolicyName="no-roles",
                                     PolicyDocument=json.dumps({"Version": "2012-10-17",
                                                                "Statement": [
                                         {"Effect": "Deny", "Action": "sts:AssumeRole",
                                          "Resource": "*"}]}))
            cls.root.put_user_permissions_boundary(UserName="dave", PermissionsBoundary=READ_ONLY)

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def client(self, service, key, secret, token=None):
        return session().client(
            service, region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key, aws_secret_access_key=secret, aws_session_token=token,
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

    def sts_of(self, user):
        return self.client("sts", *self.keys[user])

    def session_client(self, service, credentials):
        return self.client(service, credentials["AccessKeyId"], credentials["SecretAccessKey"],
                           credentials["SessionToken"])

    def assume(self, user, role, **extra):
        return self.sts_of(user).assume_role(RoleArn=ROLE_ARN + role, RoleSessionName="s1",
                                             **extra)

    def expires_in(self, reply, seconds):
        expiration = reply["Credentials"]["Expiration"]
        ahead = expiration - datetime.datetime.now(datetime.timezone.utc)
        self.assertLess(abs(ahead.total_seconds() - seconds), 120, expiration)

    @unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
    def test_a_named_user_takes_the_role_with_the_aws_cli_and_signs_with_it(self):
        env = dict(self.server.env, AWS_ACCESS_KEY_ID=self.keys["alice"][0],
                   AWS_SECRET_ACCESS_KEY=self.keys["alice"][1], AWS_DEFAULT_REGION=REGIONS[0],
                   AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull,
                   AWS_MAX_ATTEMPTS="1", AWS_PAGER="")
        done = warm_cli.run(
            ["aws", "--endpoint-url", self.server.endpoint, "--output", "json", "sts",
             "assume-role", "--role-arn", ROLE_ARN + "app", "--role-session-name", "s1"],
            env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        reply = json.loads(done.stdout)
        credentials = reply["Credentials"]
        self.assertRegex(credentials["AccessKeyId"], r"^ASIA[A-Z2-7]{16}$")
        self.assertEqual(len(credentials["SecretAccessKey"]), 40)
        self.assertEqual(len(credentials["SessionToken"]), 128)
        role_id = self.root.get_role(RoleName="app")["Role"]["RoleId"]
        self.assertEqual(reply["AssumedRoleUser"],
                         {"Arn": f"arn:aws:sts::{ACCOUNT_ID}:assumed-role/app/s1",
                          "AssumedRoleId": role_id + ":s1"})
        self.assertEqual(reply["PackedPolicySize"], 0)
        expiration = datetime.datetime.fromisoformat(credentials["Expiration"])
        self.expires_in({"Credentials": {"Expiration": expiration}}, 3600)

        identity = self.session_client("sts", credentials).get_caller_identity()
        self.assertEqual(identity["Arn"], f"arn:aws:sts::{ACCOUNT_ID}:assumed-role/app/s1")
        self.assertEqual(identity["UserId"], role_id + ":s1")
        iam = self.session_client("iam", credentials)
        self.assertIn("app", [role["RoleName"] for role in iam.list_roles()["Roles"]])
        self.assertEqual(refusal(lambda: iam.create_user(UserName="made-by-session")),
                         denied("Caller is not authorized to perform this operation"))

    @unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
    def test_an_aws_cli_role_profile_takes_the_role_itself(self):
        temp = tempfile.mkdtemp(prefix="quoravin-profile-")
        self.addCleanup(shutil.rmtree, temp, True)
        with open(os.path.join(temp, "credentials"), "w") as out:
            out.write(f"[alice]\naws_access_key_id = {self.keys['alice'][0]}\n"
                      f"aws_secret_access_key = {self.keys['alice'][1]}\n")
        with open(os.path.join(temp, "config"), "w") as out:
            out.write(f"[profile app]\nrole_arn = {ROLE_ARN}external\nsource_profile = alice\n"
                      f"external_id = ext-1\nduration_seconds = 900\nregion = {REGIONS[0]}\n")
        env = {name: value for name, value in self.server.env.items()
               if not name.startswith("AWS_")}
        env.update(AWS_CONFIG_FILE=os.path.join(temp, "config"),
                   AWS_SHARED_CREDENTIALS_FILE=os.path.join(temp, "credentials"),
                   AWS_ENDPOINT_URL=self.server.endpoint, AWS_MAX_ATTEMPTS="1", AWS_PAGER="")
        done = warm_cli.run(["aws", "--profile", "app", "--output", "json", "iam",
                             "list-users"], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("alice", [user["UserName"] for user in json.loads(done.stdout)["Users"]])

    def test_who_may_take_a_role(self):
        own_allow = "Caller identity policy does not allow AssumeRole"
        cases = [
            ("bob", "by-root", denied(own_allow)),
            ("bob", "by-anyone", denied(own_allow)),
            ("alice", "bob-only", denied("The role trust policy does not allow this caller")),
            ("carol", "app", denied("Caller is not allowed to assume this role")),
            ("dave", "app", denied("Caller is not allowed to assume this role")),
        ]
        for user, role, expected in cases:
            with self.subTest(user=user, role=role):
                self.assertEqual(refusal(lambda: self.assume(user, role)), expected)

        self.root.put_user_policy(UserName="bob", PolicyName="assume",
                                  PolicyDocument=allow_assume("by-*"))
        for role in ("by-root", "by-anyone"):
            with self.subTest(role=role, allowed=True):
                reply = self.assume("bob", role)
                self.assertEqual(reply["AssumedRoleUser"]["Arn"],
                                 f"arn:aws:sts::{ACCOUNT_ID}:assumed-role/{role}/s1")

    def test_a_user_made_again_under_a_trusted_name_is_not_the_trusted_user(self):
        self.root.create_user(UserName="erin")
        self.root.create_role(RoleName="erin-only", AssumeRolePolicyDocument=trust(USER_ARN + "erin"))

        def erin_assumes():
            key = self.root.create_access_key(UserName="erin")["AccessKey"]
            sts = self.client("sts", key["AccessKeyId"], key["SecretAccessKey"])
            try:
                sts.assume_role(RoleArn=ROLE_ARN + "erin-only", RoleSessionName="s1")
                return "issued"
            except botocore.exceptions.ClientError as error:
                return (error.response["ResponseMetadata"]["HTTPStatusCode"],
                        error.response["Error"]["Code"], error.response["Error"]["Message"])
            finally:
                self.root.delete_access_key(UserName="erin", AccessKeyId=key["AccessKeyId"])

        self.assertEqual(erin_assumes(), "issued")
        self.root.delete_user(UserName="erin")
        self.root.create_user(UserName="erin")
        self.assertEqual(erin_assumes(), denied("The role trust policy does not allow this caller"))
        # Stored again, the trust names the erin of now.
        self.root.update_assume_role_policy(RoleName="erin-only",
                                            PolicyDocument=trust(USER_ARN + "erin"))
        self.assertEqual(erin_assumes(), "issued")

    def test_the_external_id_must_match(self):
        invalid = (400, "ValidationError", "Invalid ExternalId")
        untrusted = denied("The role trust policy does not allow this caller")
        for extra, expected in [({}, untrusted), ({"ExternalId": "ext-2"}, untrusted),
                                ({"ExternalId": "a b"}, invalid)]:
            with self.subTest(extra=extra):
                self.assertEqual(refusal(lambda: self.assume("alice", "external", **extra)),
                                 expected)
        self.assertIn("Credentials", self.assume("alice", "external", ExternalId="ext-1"))

    def test_the_duration_is_bounded_by_the_role_and_by_chaining(self):
        invalid = (400, "ValidationError", "Invalid role session duration")
        for seconds in (7200,):
            with self.subTest(seconds=seconds):
                self.assertEqual(
                    refusal(lambda: self.assume("alice", "long", DurationSeconds=seconds)),
                    invalid)
        self.root.update_role(RoleName="long", MaxSessionDuration=7200)
        reply = self.assume("alice", "long", DurationSeconds=7200)
        self.expires_in(reply, 7200)

        # From a session of "long", whose role "chained" trusts: at most one hour.
        self.root.update_role(RoleName="chained", MaxSessionDuration=43200)
        chained = self.session_client("sts", reply["Credentials"])
        take = lambda seconds: chained.assume_role(  # noqa: E731
            RoleArn=ROLE_ARN + "chained", RoleSessionName="s2", DurationSeconds=seconds)
        self.assertEqual(refusal(lambda: take(3601)), invalid)
        second = take(3600)
        self.assertEqual(self.session_client("sts", second["Credentials"])
                         .get_caller_identity()["Arn"],
                         f"arn:aws:sts::{ACCOUNT_ID}:assumed-role/chained/s2")

    def test_bad_input_sent_raw_is_refused_with_its_own_text(self):
        app = {"RoleArn": ROLE_ARN + "app", "RoleSessionName": "s1"}
        invalid = lambda message: (400, "ValidationError", message)  # noqa: E731
        unsupported = (400, "InvalidParameterValue", "Requested STS option is unsupported")
        own_policy = f"arn:aws:iam::{ACCOUNT_ID}:policy/p"
        cases = [
            ({"RoleSessionName": "a"},
             invalid("RoleSessionName must have at least two characters")),
            ({"DurationSeconds": "899"}, invalid("Invalid role session duration")),
            ({"ExternalId": "a b"}, invalid("Invalid ExternalId")),
            ({"Tags.member.1.Key": "k", "Tags.member.1.Value": "v"},
             (400, "InvalidParameterValue", "Session tags and trusted contexts are unsupported")),
            ({"SerialNumber": USER_ARN + "alice"}, unsupported),
            ({f"PolicyArns.member.{n}.arn": own_policy for n in range(1, 12)},
             invalid("Session policies exceed the STS limit")),
            ({"PolicyArns.member.1.arn": READ_ONLY},
             invalid("Session managed policies must belong to this account")),
            ({"RoleArn": "arn:aws:iam::999999999999:role/app"},
             denied("Role ARN does not exist in this account")),
            ({"RoleArn": ROLE_ARN + "nobody"},
             (404, "NoSuchEntity", "The role with name nobody cannot be found.")),
            ({"RoleArn": ROLE_ARN + "service-only"},
             denied("The role trust policy does not allow this caller")),
        ]
        for params, expected in cases:
            with self.subTest(params=params):
                self.assertEqual(raw_assume_role(self.server, *self.keys["alice"],
                                                 dict(app, **params)), expected)

    def test_a_session_policy_narrows_the_role(self):
        only_users = json.dumps({"Version": "2012-10-17", "Statement": [
            {"Effect": "Allow", "Action": "iam:ListUsers", "Resource": "*"}]})
        reply = self.assume("alice", "app", Policy=only_users)
        iam = self.session_client("iam", reply["Credentials"])
        self.assertIsInstance(iam.list_users()["Users"], list)
        self.assertEqual(refusal(iam.list_roles),
                         denied("Caller is not authorized to perform this operation"))

    def test_secrets_leave_the_server_only_in_the_reply(self):
        reply = self.assume("alice", "app")
        credentials = reply["Credentials"]
        secrets = [credentials["SecretAccessKey"].encode(), credentials["SessionToken"].encode()]
        self.session_client("sts", credentials).get_caller_identity()
        self.assertEqual(refusal(lambda: self.assume("alice", "bob-only"))[0], 403)
        events = lookup_events(self.server.client("cloudtrail"), "AssumeRole")
        text = json.dumps(events, default=str).encode()
        decisions = [json.loads(event["CloudTrailEvent"])["quoravin"].get("authorization", {})
                     for event in events]
        refused = {"action": "sts:AssumeRole", "decision": "ExplicitDeny",
                   "resource": ROLE_ARN + "bob-only"}
        self.assertTrue(any(refused in decision.get("targets", []) for decision in decisions),
                        decisions)
        for secret in secrets:
            self.assertNotIn(secret, text)
            self.assertNotIn(secret, self.server.output().encode())
        for directory, _, files in os.walk(self.data_dir):
            for name in files:
                with open(os.path.join(directory, name), "rb") as stored:
                    content = stored.read()
                for secret in secrets:
                    self.assertNotIn(secret, content, name)


class SessionLifetime(unittest.TestCase):
    """A session outlives a restart and a SIGKILL right after its reply, and ends with its role."""

    def test_a_session_survives_restarts_and_ends_with_its_role(self):
        temp = tempfile.mkdtemp(prefix="quoravin-assume-role-life-")
        self.addCleanup(shutil.rmtree, temp, True)
        server = Server(config={"data_dir": os.path.join(temp, "data"),
                                "iam": iam_settings("all")})
        self.addCleanup(server.close)
        server.start()
        root = server.client("iam")
        root.create_role(RoleName="app", AssumeRolePolicyDocument=trust(
            f"arn:aws:iam::{ACCOUNT_ID}:root"))
        root.put_role_policy(RoleName="app", PolicyName="list",
                             PolicyDocument=json.dumps(LIST_ONLY))

        def session_iam(reply):
            credentials = reply["Credentials"]
            return session().client(
                "iam", region_name=REGIONS[0], endpoint_url=server.endpoint,
                aws_access_key_id=credentials["AccessKeyId"],
                aws_secret_access_key=credentials["SecretAccessKey"],
                aws_session_token=credentials["SessionToken"],
                config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

        first = server.client("sts").assume_role(RoleArn=ROLE_ARN + "app", RoleSessionName="s1")
        server.stop()
        server.start()
        self.assertIsInstance(session_iam(first).list_roles()["Roles"], list)

        second = server.client("sts").assume_role(RoleArn=ROLE_ARN + "app", RoleSessionName="s2")
        server.process.kill()
        server.process.wait()
        server.start()
        self.assertIsInstance(session_iam(second).list_roles()["Roles"], list)

        root = server.client("iam")
        root.delete_role_policy(RoleName="app", PolicyName="list")
        root.delete_role(RoleName="app")
        self.assertEqual(refusal(lambda: session_iam(first).list_roles()),
                         (403, "InvalidClientTokenId", "Role session no longer exists"))


if __name__ == "__main__":
    unittest.main()
