"""The IAM API as real clients call it: users, groups, membership, inline and attached
policies, tags and Marker paging through boto3 and the AWS CLI, signed with the root keys;
refusals of bad input, raw requests that clients would refuse to send, and persistence across a
restart."""

import json
import os
import shutil
import tempfile
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, Server, ServerTestCase
import warm_cli

NS = {"iam": "https://iam.amazonaws.com/doc/2010-05-08/"}
POLICY = {"Version": "2012-10-17",
          "Statement": [{"Effect": "Allow", "Action": ["s3:GetObject", "s3:ListBucket"],
                         "Resource": "arn:aws:s3:::bucket-1/*"}]}
READ_ONLY = "arn:aws:iam::aws:policy/ReadOnlyAccess"


def raw_call(server, params, headers_after_signing=None):
    """A form POST signed as the root; headers added after signing are not covered by the
    signature. Returns (status, parsed XML root)."""
    body = urllib.parse.urlencode(params).encode()
    request = botocore.awsrequest.AWSRequest(
        method="POST", url=server.endpoint + "/", data=body,
        headers={"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"})
    credentials = botocore.credentials.Credentials(server.access_key, server.secret_key)
    botocore.auth.SigV4Auth(credentials, "iam", "us-east-1").add_auth(request)
    headers = dict(request.headers.items())
    headers.update(headers_after_signing or {})
    status, _, reply = server.request("POST", "/", body=body, headers=headers)
    return status, ET.fromstring(reply)


def error_of(root):
    error = root.find("iam:Error", NS)
    return error.findtext("iam:Code", namespaces=NS), error.findtext("iam:Message", namespaces=NS)


class IamApi(ServerTestCase):
    def setUp(self):
        self.iam = self.server.client("iam")

    def assert_refused(self, call, code, status, message=None):
        with self.assertRaises(botocore.exceptions.ClientError) as raised:
            call()
        error = raised.exception.response
        self.assertEqual(error["Error"]["Code"], code)
        self.assertEqual(error["ResponseMetadata"]["HTTPStatusCode"], status)
        if message is not None:
            self.assertEqual(error["Error"]["Message"], message)

    def test_users_groups_policies_and_tags(self):
        iam = self.iam
        user = iam.create_user(UserName="alice", Path="/team/")["User"]
        self.assertRegex(user["UserId"], r"^AIDA[A-Z0-9]{16,17}$")
        self.assertEqual(user["Arn"], f"arn:aws:iam::{ACCOUNT_ID}:user/team/alice")
        self.assertEqual(user["Path"], "/team/")
        self.assertIsNotNone(user["CreateDate"].tzinfo)
        self.assertEqual(iam.get_user(UserName="alice")["User"]["UserId"], user["UserId"])

        group = iam.create_group(GroupName="devs")["Group"]
        self.assertRegex(group["GroupId"], r"^AGPA")
        for name in ("bob", "Carl"):
            iam.create_user(UserName=name)
        for name in ("bob", "alice", "Carl"):
            iam.add_user_to_group(UserName=name, GroupName="devs")
        reply = iam.get_group(GroupName="devs")
        self.assertEqual(reply["Group"]["GroupName"], "devs")
        self.assertEqual([u["UserName"] for u in reply["Users"]], ["Carl", "alice", "bob"])
        self.assertEqual([g["GroupName"] for g in iam.list_groups_for_user(UserName="alice")
                          ["Groups"]], ["devs"])

        iam.put_user_policy(UserName="alice", PolicyName="read-bucket",
                            PolicyDocument=json.dumps(POLICY))
        got = iam.get_user_policy(UserName="alice", PolicyName="read-bucket")
        self.assertEqual(got["PolicyDocument"], POLICY)
        self.assertEqual(iam.list_user_policies(UserName="alice")["PolicyNames"], ["read-bucket"])
        iam.attach_user_policy(UserName="alice", PolicyArn=READ_ONLY)
        self.assertEqual(iam.list_attached_user_policies(UserName="alice")["AttachedPolicies"],
                         [{"PolicyName": "ReadOnlyAccess", "PolicyArn": READ_ONLY}])

        iam.tag_user(UserName="alice", Tags=[{"Key": "team", "Value": "core"},
                                             {"Key": "env", "Value": ""}])
        self.assertEqual(iam.list_user_tags(UserName="alice")["Tags"],
                         [{"Key": "env", "Value": ""}, {"Key": "team", "Value": "core"}])
        iam.untag_user(UserName="alice", TagKeys=["env"])
        self.assertEqual(iam.get_user(UserName="alice")["User"]["Tags"],
                         [{"Key": "team", "Value": "core"}])

        # Dependents block the deletion until each is gone.
        iam.update_user(UserName="alice", NewUserName="alice2")
        self.assert_refused(lambda: iam.get_user(UserName="alice"), "NoSuchEntity", 404)
        self.assertEqual(iam.list_user_policies(UserName="alice2")["PolicyNames"], ["read-bucket"])
        steps = [lambda: iam.delete_user_policy(UserName="alice2", PolicyName="read-bucket"),
                 lambda: iam.detach_user_policy(UserName="alice2", PolicyArn=READ_ONLY),
                 lambda: iam.remove_user_from_group(UserName="alice2", GroupName="devs")]
        for step in steps:
            self.assert_refused(lambda: iam.delete_user(UserName="alice2"), "DeleteConflict", 409,
                                "Cannot delete IAM principal while dependents exist")
            step()
        iam.delete_user(UserName="alice2")
        self.assert_refused(lambda: iam.delete_user(UserName="alice2"), "NoSuchEntity", 404,
                            "The user with name alice2 cannot be found.")

    def test_list_users_pages_with_marker(self):
        names = [f"pager-{i:02d}" for i in range(7)]
        for name in names:
            self.iam.create_user(UserName=name, Path="/pager/")
        seen, marker = [], None
        while True:
            kwargs = {"PathPrefix": "/pager/", "MaxItems": 2}
            if marker:
                kwargs["Marker"] = marker
            page = self.iam.list_users(**kwargs)
            seen += [u["UserName"] for u in page["Users"]]
            if not page["IsTruncated"]:
                self.assertNotIn("Marker", page)
                break
            marker = page["Marker"]
        self.assertEqual(seen, names)
        paginated = self.iam.get_paginator("list_users").paginate(
            PathPrefix="/pager/", PaginationConfig={"PageSize": 1})
        self.assertEqual([u["UserName"] for p in paginated for u in p["Users"]], names)

        first = self.iam.list_users(PathPrefix="/pager/", MaxItems=1)
        self.assert_refused(lambda: self.iam.list_groups(Marker=first["Marker"]), "InvalidInput",
                            400, "Invalid IAM pagination marker")
        self.assert_refused(lambda: self.iam.list_users(Marker=first["Marker"]), "InvalidInput",
                            400, "Invalid IAM pagination marker")

    def test_bad_input_is_refused(self):
        iam = self.iam
        iam.create_user(UserName="dup")
        cases = [
            ("name with a space", lambda: iam.create_user(UserName="has space"),
             "ValidationError", 400, "Invalid IAM entity name"),
            ("duplicate user", lambda: iam.create_user(UserName="dup"),
             "EntityAlreadyExists", 409, "user with name dup already exists."),
            ("prefix without the final slash", lambda: iam.list_users(PathPrefix="/team"),
             "ValidationError", 400, "Invalid IAM path"),
            ("missing user", lambda: iam.get_user(UserName="nobody"), "NoSuchEntity", 404,
             "The user with name nobody cannot be found."),
            ("bad policy", lambda: iam.put_user_policy(UserName="dup", PolicyName="p",
                                                       PolicyDocument="[" * 5000),
             "MalformedPolicyDocument", 400, None),
        ]
        for name, call, code, status, message in cases:
            with self.subTest(name):
                self.assert_refused(call, code, status, message)

        for index in range(10):
            iam.create_group(GroupName=f"limit-{index}")
            iam.add_user_to_group(UserName="dup", GroupName=f"limit-{index}")
        iam.create_group(GroupName="limit-10")
        self.assert_refused(lambda: iam.add_user_to_group(UserName="dup", GroupName="limit-10"),
                            "LimitExceeded", 409, "A user cannot belong to more than 10 groups")

    def test_raw_requests_clients_would_not_send(self):
        self.iam.create_user(UserName="impersonated")
        _, first = raw_call(self.server, {"Action": "ListUsers", "MaxItems": "1"})
        marker = first.findtext(".//iam:Marker", namespaces=NS)
        cases = [
            ("unknown action", {"Action": "GetCallerIdentity"}, 400,
             ("InvalidAction", "The action GetCallerIdentity is not supported by iam")),
            ("lower-case action", {"Action": "listUsers"}, 400,
             ("InvalidAction", "The action listUsers is not supported by iam")),
            ("missing Action", {"Version": "2010-05-08"}, 400,
             ("MissingParameter", "The request must contain the parameter Action")),
            ("MaxItems 0", {"Action": "ListUsers", "MaxItems": "0"}, 400,
             ("ValidationError", "MaxItems must be between 1 and 1000")),
            ("MaxItems 1001", {"Action": "ListUsers", "MaxItems": "1001"}, 400,
             ("ValidationError", "MaxItems must be between 1 and 1000")),
            ("ListUsers marker given to ListGroups", {"Action": "ListGroups", "Marker": marker},
             400, ("InvalidInput", "Invalid IAM pagination marker")),
            ("GetUser as root", {"Action": "GetUser"}, 404,
             ("NoSuchEntity", "No verified IAM user is associated with this request")),
            ("a job without its entity", {"Action": "GenerateServiceLastAccessedDetails"}, 400,
             ("MissingParameter", "The request must contain the parameter Arn")),
        ]
        for name, params, status, error in cases:
            with self.subTest(name):
                got_status, root = raw_call(self.server, params)
                self.assertEqual((got_status, error_of(root)), (status, error))
        # A client cannot claim to be an IAM user: the gateway drops its internal headers.
        status, root = raw_call(self.server, {"Action": "GetUser"},
                                {"x-quoravin-verified-user": "impersonated"})
        self.assertEqual((status, error_of(root)),
                         (404, ("NoSuchEntity",
                                "No verified IAM user is associated with this request")))

    @unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
    def test_aws_cli(self):
        env = dict(self.server.env, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION="us-east-1",
                   AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull)

        def aws(*args):
            result = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint,
                                   "--output", "json", "iam", *args],
                                  env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            return json.loads(result.stdout) if result.stdout.strip() else None

        user = aws("create-user", "--user-name", "cli-user", "--path", "/cli/")["User"]
        self.assertEqual(user["Arn"], f"arn:aws:iam::{ACCOUNT_ID}:user/cli/cli-user")
        aws("create-user", "--user-name", "cli-other", "--path", "/cli/")
        aws("create-group", "--group-name", "cli-group")
        aws("add-user-to-group", "--user-name", "cli-user", "--group-name", "cli-group")
        self.assertEqual([u["UserName"] for u in aws("get-group", "--group-name", "cli-group")
                          ["Users"]], ["cli-user"])
        aws("put-user-policy", "--user-name", "cli-user", "--policy-name", "p",
            "--policy-document", json.dumps(POLICY))
        self.assertEqual(aws("get-user-policy", "--user-name", "cli-user", "--policy-name", "p")
                         ["PolicyDocument"], POLICY)
        aws("attach-user-policy", "--user-name", "cli-user", "--policy-arn", READ_ONLY)
        self.assertEqual(aws("list-attached-user-policies", "--user-name", "cli-user")
                         ["AttachedPolicies"][0]["PolicyArn"], READ_ONLY)
        first = aws("list-users", "--path-prefix", "/cli/", "--max-items", "1")
        second = aws("list-users", "--path-prefix", "/cli/", "--max-items", "1",
                     "--starting-token", first["NextToken"])
        self.assertEqual([u["UserName"] for u in first["Users"] + second["Users"]],
                         ["cli-other", "cli-user"])
        self.assertNotIn("NextToken", second)


class IamPersistence(unittest.TestCase):
    def test_users_groups_and_policies_survive_a_restart(self):
        temp = tempfile.mkdtemp(prefix="quoravin-iam-api-")
        self.addCleanup(shutil.rmtree, temp, True)
        data_dir = os.path.join(temp, "data")
        with Server(config={"data_dir": data_dir}) as server:
            iam = server.client("iam")
            created = iam.create_user(UserName="keeper", Path="/kept/")["User"]
            iam.create_group(GroupName="keepers")
            iam.add_user_to_group(UserName="keeper", GroupName="keepers")
            iam.put_user_policy(UserName="keeper", PolicyName="p",
                                PolicyDocument=json.dumps(POLICY))
            iam.attach_group_policy(GroupName="keepers", PolicyArn=READ_ONLY)
        with Server(config={"data_dir": data_dir}) as server:
            iam = server.client("iam")
            self.assertEqual(iam.get_user(UserName="keeper")["User"]["UserId"],
                             created["UserId"])
            self.assertEqual([u["UserName"] for u in iam.get_group(GroupName="keepers")["Users"]],
                             ["keeper"])
            self.assertEqual(iam.get_user_policy(UserName="keeper", PolicyName="p")
                             ["PolicyDocument"], POLICY)
            self.assertEqual(iam.list_attached_group_policies(GroupName="keepers")
                             ["AttachedPolicies"][0]["PolicyArn"], READ_ONLY)


if __name__ == "__main__":
    unittest.main()
