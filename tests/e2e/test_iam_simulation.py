"""IAM policy simulation and policy generation under enforcement "all": the AWS CLI's simulation,
context-key and service-access commands, simulation agreeing with enforcement over one table of
principals, and the root's least-privilege policy written from what a role's sessions did."""

import datetime
import json
import os
import shutil
import tempfile
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials

from harness import ACCOUNT_ID, REGIONS, class_server, close_class_server, session
from test_authorization import iam_settings
from test_iam_roles import aws_iam, refusal

USER = f"arn:aws:iam::{ACCOUNT_ID}:user/"
ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/"
GENERATION_PATH = "/_quoravin/iam/policy-generation"


def document(*statements):
    return json.dumps({"Version": "2012-10-17", "Statement": list(statements)})


def allow(action, resource="*", **more):
    return dict({"Effect": "Allow", "Action": action, "Resource": resource}, **more)


def deny(action, resource="*"):
    return {"Effect": "Deny", "Action": action, "Resource": resource}


TRUST_ROOT = document({"Effect": "Allow", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:root"},
                       "Action": "sts:AssumeRole"})


def stamp(moment):
    return moment.astimezone(datetime.timezone.utc).isoformat()


class Simulation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        observability = {"cloudwatch_delivery": False, "lifecycle_events": False,
                         "data_events": False, "services": ["iam", "sts"],
                         "audit_retention_days": 7}
        with class_server(cls, "quoravin-simulation-", iam=iam_settings("all"),
                          observability=observability):
            cls.server.start()
        cls.root = cls.server.client("iam")
        cls.keys = {}

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    # -- helpers ---------------------------------------------------------------------------

    def user(self, name, *inline, attach=(), boundary=None, key=True):
        self.root.create_user(UserName=name)
        for number, text in enumerate(inline):
            self.root.put_user_policy(UserName=name, PolicyName=f"p{number}", PolicyDocument=text)
        for arn in attach:
            self.root.attach_user_policy(UserName=name, PolicyArn=arn)
        if boundary:
            self.root.put_user_permissions_boundary(UserName=name, PermissionsBoundary=boundary)
        if key:
            made = self.root.create_access_key(UserName=name)["AccessKey"]
            self.keys[name] = (made["AccessKeyId"], made["SecretAccessKey"], None)
        return USER + name

    def managed(self, name, text):
        return self.root.create_policy(PolicyName=name, PolicyDocument=text)["Policy"]["Arn"]

    def session(self, role_name, *inline):
        self.root.create_role(RoleName=role_name, AssumeRolePolicyDocument=TRUST_ROOT)
        for number, text in enumerate(inline):
            self.root.put_role_policy(RoleName=role_name, PolicyName=f"p{number}",
                                      PolicyDocument=text)
        sts = self.server.client("sts")
        credentials = sts.assume_role(RoleArn=ROLE + role_name,
                                      RoleSessionName="s1")["Credentials"]
        return (credentials["AccessKeyId"], credentials["SecretAccessKey"],
                credentials["SessionToken"])

    def client_of(self, credentials, service="iam"):
        key, secret, token = credentials
        return session().client(
            service, region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key, aws_secret_access_key=secret, aws_session_token=token,
            config=botocore.config.Config(retries={"max_attempts": 1}))

    def signed(self, method, path, body, credentials):
        key, secret, token = credentials
        request = botocore.awsrequest.AWSRequest(
            method=method, url=self.server.endpoint + path, data=body,
            headers={"Content-Type": "application/json"})
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(key, secret, token), "iam",
                                REGIONS[0]).add_auth(request)
        status, _, reply = self.server.request(method, path, body=body,
                                               headers=dict(request.headers.items()))
        return status, json.loads(reply)

    def generate(self, body, credentials=None, method="POST"):
        credentials = credentials or (self.server.access_key, self.server.secret_key, None)
        text = body.encode() if isinstance(body, str) else json.dumps(body).encode()
        return self.signed(method, GENERATION_PATH, text, credentials)

    def aws(self, *args):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_iam(self, self.server, *args)

    # -- the AWS CLI -----------------------------------------------------------------------

    def test_custom_policy_per_action_with_resource_results_in_request_order(self):
        temp = tempfile.mkdtemp(prefix="quoravin-simulation-")
        self.addCleanup(shutil.rmtree, temp, True)
        path = os.path.join(temp, "p.json")
        # Version 1 of the AWS CLI reads a list parameter's file as a JSON list (a bare document
        # would be split into characters).
        with open(path, "w") as out:
            json.dump([document(allow("s3:*"), deny("s3:PutObject", "arn:aws:s3:::b/c"))], out)
        reply = self.aws("simulate-custom-policy", "--policy-input-list", "file://" + path,
                         "--action-names", "s3:GetObject", "s3:PutObject", "--resource-arns",
                         "arn:aws:s3:::b/a", "arn:aws:s3:::b/c")
        results = reply["EvaluationResults"]
        self.assertEqual([r["EvalActionName"] for r in results], ["s3:GetObject", "s3:PutObject"])
        self.assertEqual([r["EvalResourceName"] for r in results], ["*", "*"])
        self.assertEqual([r["EvalDecision"] for r in results], ["allowed", "explicitDeny"])
        self.assertEqual(
            [(s["EvalResourceName"], s["EvalResourceDecision"])
             for s in results[1]["ResourceSpecificResults"]],
            [("arn:aws:s3:::b/a", "allowed"), ("arn:aws:s3:::b/c", "explicitDeny")])
        self.assertEqual(results[1]["MatchedStatements"][0]["SourcePolicyId"], "PolicyInputList.1")

    def test_context_keys_sorted_once_each(self):
        temp = tempfile.mkdtemp(prefix="quoravin-simulation-")
        self.addCleanup(shutil.rmtree, temp, True)
        path = os.path.join(temp, "p.json")
        with open(path, "w") as out:
            json.dump([
                document(allow("s3:*", "arn:aws:s3:::b/${aws:username}/*",
                               Condition={"IpAddress": {"aws:SourceIp": "10.0.0.0/8"}})),
                document(allow("s3:*", Condition={"StringEquals": {"aws:username": "x"}}))], out)
        reply = self.aws("get-context-keys-for-custom-policy", "--policy-input-list",
                         "file://" + path)
        self.assertEqual(reply["ContextKeyNames"], ["aws:SourceIp", "aws:username"])

        arn = self.user("keys-user", document(
            allow("iam:GetUser", Condition={"StringLike": {"aws:PrincipalTag/team": "a*"}})),
            key=False)
        self.root.put_user_policy(UserName="keys-user", PolicyName="second", PolicyDocument=document(
            allow("iam:ListUsers", Condition={"Bool": {"aws:SecureTransport": "true",
                                                        "aws:MultiFactorAuthPresent": "true"}}),
            allow("iam:GetUser", USER + "${aws:username}")))
        reply = self.aws("get-context-keys-for-principal-policy", "--policy-source-arn", arn)
        self.assertEqual(reply["ContextKeyNames"], ["aws:MultiFactorAuthPresent",
                                                    "aws:PrincipalTag/team",
                                                    "aws:SecureTransport", "aws:username"])

    def test_policies_granting_service_access_lists_managed_and_inline(self):
        read_only = "arn:aws:iam::aws:policy/ReadOnlyAccess"
        queues = self.managed("QueuesOnly", document(allow("sqs:*")))
        arn = self.user("granted", document(allow("s3:GetObject")),
                        document(allow("iam:ListUsers")), attach=(read_only, queues), key=False)
        reply = self.aws("list-policies-granting-service-access", "--arn", arn,
                         "--service-namespaces", "iam", "s3")
        by_namespace = {entry["ServiceNamespace"]: entry["Policies"]
                        for entry in reply["PoliciesGrantingServiceAccess"]}
        self.assertEqual(list(by_namespace), ["iam", "s3"])
        self.assertEqual(by_namespace["iam"], [
            {"PolicyName": "ReadOnlyAccess", "PolicyType": "Managed", "PolicyArn": read_only},
            {"PolicyName": "p1", "PolicyType": "Inline"}])
        self.assertEqual(by_namespace["s3"], [
            {"PolicyName": "ReadOnlyAccess", "PolicyType": "Managed", "PolicyArn": read_only},
            {"PolicyName": "p0", "PolicyType": "Inline"}])

    def test_principal_simulation_pages_through_the_cli_marker(self):
        arn = self.user("pager", document(allow("iam:*")), key=False)
        reply = self.aws("simulate-principal-policy", "--policy-source-arn", arn,
                         "--action-names", "iam:GetUser", "iam:ListUsers", "iam:CreateUser",
                         "--page-size", "1")
        self.assertEqual([r["EvalActionName"] for r in reply["EvaluationResults"]],
                         ["iam:GetUser", "iam:ListUsers", "iam:CreateUser"])
        self.assertEqual({r["EvalDecision"] for r in reply["EvaluationResults"]}, {"allowed"})

    # -- simulation agrees with enforcement ----------------------------------------------------

    def test_simulation_agrees_with_enforcement(self):
        list_users = ("iam:ListUsers", lambda iam: iam.list_users())

        def get_user(name):
            return ("iam:GetUser", lambda iam: iam.get_user(UserName=name))

        versioned = self.managed("Versioned", document(allow("iam:ListUsers")))
        self.root.create_policy_version(PolicyArn=versioned, SetAsDefault=False,
                                        PolicyDocument=document(allow("iam:GetUser")))
        only_get = self.managed("OnlyGetUser", document(allow("iam:GetUser")))
        self.root.create_group(GroupName="listers")
        self.root.put_group_policy(GroupName="listers", PolicyName="list",
                                   PolicyDocument=document(allow("iam:ListUsers")))

        principals = {
            "inline": self.user("t-inline", document(allow("iam:ListUsers"))),
            "grouped": self.user("t-grouped"),
            "managed": self.user("t-managed", attach=(versioned,)),
            "denied": self.user("t-denied", document(allow("iam:*"), deny("iam:ListUsers"))),
            "bounded": self.user("t-bounded", document(allow("iam:*")), boundary=only_get),
            "negated": self.user("t-negated", document(
                {"Effect": "Allow", "NotAction": "iam:ListUsers", "Resource": "*"})),
            "self": self.user("t-self", document(allow("iam:GetUser", USER + "t-self"))),
            "named": self.user("t-named", document(
                allow("iam:ListUsers", Condition={"StringEquals": {"aws:username": "t-named"}}),
                allow("iam:GetUser", USER + "${aws:username}"))),
        }
        self.root.add_user_to_group(GroupName="listers", UserName="t-grouped")
        self.keys["session"] = self.session("t-role", document(allow("iam:ListUsers")))
        principals["session"] = ROLE + "t-role"
        named = [{"ContextKeyName": "aws:username", "ContextKeyType": "string",
                  "ContextKeyValues": ["t-named"]}]

        # principal, (action, call), resource, context entries, expected decision
        rows = [
            ("inline", list_users, "*", [], "allowed"),
            ("inline", get_user("t-inline"), USER + "t-inline", [], "implicitDeny"),
            ("grouped", list_users, "*", [], "allowed"),
            ("managed", list_users, "*", [], "allowed"),
            ("managed", get_user("t-managed"), USER + "t-managed", [], "implicitDeny"),
            ("denied", list_users, "*", [], "explicitDeny"),
            ("denied", get_user("t-denied"), USER + "t-denied", [], "allowed"),
            ("bounded", list_users, "*", [], "implicitDeny"),
            ("bounded", get_user("t-inline"), USER + "t-inline", [], "allowed"),
            ("negated", list_users, "*", [], "implicitDeny"),
            ("negated", get_user("t-inline"), USER + "t-inline", [], "allowed"),
            ("self", get_user("t-self"), USER + "t-self", [], "allowed"),
            ("self", get_user("t-inline"), USER + "t-inline", [], "implicitDeny"),
            ("named", list_users, "*", named, "allowed"),
            ("named", get_user("t-named"), USER + "t-named", named, "allowed"),
            ("named", get_user("t-self"), USER + "t-self", named, "implicitDeny"),
            ("session", list_users, "*", [], "allowed"),
            ("session", get_user("t-inline"), USER + "t-inline", [], "implicitDeny"),
        ]

        def check(rows):
            for name, (action, call), resource, context, expected in rows:
                with self.subTest(principal=name, action=action, resource=resource):
                    reply = self.root.simulate_principal_policy(
                        PolicySourceArn=principals[name], ActionNames=[action],
                        ResourceArns=[resource], ContextEntries=context)
                    result = reply["EvaluationResults"][0]
                    self.assertEqual(result["EvalDecision"], expected)
                    caller = self.client_of(self.keys["session" if name == "session"
                                                      else "t-" + name])
                    if expected == "allowed":
                        call(caller)
                    else:
                        self.assertEqual(refusal(lambda: call(caller))[0], 403)
                    if name == "bounded" and action == "iam:ListUsers":
                        self.assertEqual(result["PermissionsBoundaryDecisionDetail"],
                                         {"AllowedByPermissionsBoundary": False})

        check(rows)
        # The new default version replaces what the managed policy allows.
        self.root.set_default_policy_version(PolicyArn=versioned, VersionId="v2")
        check([("managed", list_users, "*", [], "implicitDeny"),
               ("managed", get_user("t-managed"), USER + "t-managed", [], "allowed")])

    # -- bad input -------------------------------------------------------------------------

    def test_bad_input_is_refused_exactly(self):
        raw = self.server.client("iam", parameter_validation=False)
        policy = [document(allow("s3:*"))]
        cases = [
            (lambda: raw.simulate_custom_policy(PolicyInputList=policy, ActionNames=["s3:A"],
                                                ResourceHandlingOption="EC2-VPC-Instance"),
             (400, "InvalidInput", "EC2 scenario simulation is not implemented")),
            (lambda: raw.simulate_custom_policy(PolicyInputList=policy, ActionNames=["s3:A"],
                                                MaxItems=0),
             (400, "InvalidParameterValue",
              "Invalid value for parameter MaxItems: Expected 1..1000")),
            (lambda: raw.simulate_custom_policy(PolicyInputList=policy, ActionNames=["s3:A"],
                                                Marker="2"),
             (400, "InvalidInput", "Invalid simulation marker")),
            (lambda: raw.simulate_custom_policy(
                PolicyInputList=policy, ActionNames=["s3:A"],
                ContextEntries=[{"ContextKeyName": "k", "ContextKeyType": "String",
                                 "ContextKeyValues": ["v"]}]),
             (400, "InvalidInput", "Invalid context key type")),
            (lambda: raw.simulate_custom_policy(PolicyInputList=policy, ActionNames=["s3:A"],
                                                ResourcePolicy=policy[0]),
             (400, "MissingParameter", "The request must contain the parameter CallerArn")),
            (lambda: raw.simulate_principal_policy(PolicySourceArn=USER + "nobody",
                                                   ActionNames=["s3:A"]),
             (404, "NoSuchEntity", "Policy source does not exist")),
        ]
        for call, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(refusal(call), expected)

    # -- policy generation -----------------------------------------------------------------

    def test_generation_from_a_role_sessions_calls(self):
        self.user("alice", key=False)
        start = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=5)
        session = self.client_of(self.session("worker", document(allow("iam:*"))))
        self.root.create_role(RoleName="idle", AssumeRolePolicyDocument=TRUST_ROOT)
        session.list_users()
        session.get_user(UserName="alice")
        end = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(minutes=1)

        status, reply = self.generate({"roleArn": ROLE + "worker", "startTime": stamp(start),
                                       "endTime": stamp(end), "resourceGranularity": "exact"})
        self.assertEqual(status, 200, reply)
        self.assertEqual(reply["policy"], {"Version": "2012-10-17", "Statement": [
            {"Sid": "Iam1", "Effect": "Allow", "Action": ["iam:GetUser"],
             "Resource": [USER + "alice"]},
            {"Sid": "Iam2", "Effect": "Allow", "Action": ["iam:ListUsers"], "Resource": ["*"]}]})
        self.assertEqual(reply["report"]["status"], "Generated")
        self.assertEqual(reply["report"]["recordCount"], 2)
        self.assertEqual(reply["report"]["coverage"], [
            {"code": "DataEventsDisabled"},
            {"code": "ServicesFiltered", "services": ["iam", "sts"]}])
        self.assertEqual(reply["report"]["warnings"], [])

        status, reply = self.generate({"roleArn": ROLE + "idle", "startTime": stamp(start),
                                       "endTime": stamp(end), "resourceGranularity": "exact"})
        self.assertEqual((status, reply["report"]["status"], reply["report"]["recordCount"]),
                         (200, "NoActivity", 0))

    def test_generation_refusals(self):
        now = datetime.datetime.now(datetime.timezone.utc)
        good = {"roleArn": ROLE + "anything", "startTime": stamp(now - datetime.timedelta(hours=1)),
                "endTime": stamp(now), "resourceGranularity": "exact"}
        self.user("gen-alice", document(allow("*")))
        root_only = (403, "AccessDenied", "Root administrator required")
        cases = [
            ("a GET", dict(body=good, method="GET"), root_only),
            ("alice signing", dict(body=good, credentials=self.keys["gen-alice"]), root_only),
            ("not JSON", dict(body="hello"), (400, "InvalidInput", "The body must be a JSON object")),
            ("another account", dict(body=dict(good, roleArn="arn:aws:iam::999999999999:role/r")),
             (400, "InvalidInput", "roleArn must name a role in this account")),
            ("end before start", dict(body=dict(good, endTime=good["startTime"],
                                                startTime=good["endTime"])),
             (400, "InvalidInput", "endTime must be after startTime")),
            ("beyond the retention",
             dict(body=dict(good, startTime=stamp(now - datetime.timedelta(days=8)))),
             (400, "InvalidInput", "The window is longer than the audit retention period")),
        ]
        for name, arguments, (status, code, message) in cases:
            with self.subTest(name):
                got_status, reply = self.generate(**arguments)
                self.assertEqual((got_status, reply.get("__type"), reply.get("message")),
                                 (status, code, message))


if __name__ == "__main__":
    unittest.main()
