"""STS GetCallerIdentity for the account root, an IAM user and a role session, driven by boto3
and the AWS CLI, and the refusals of session credentials that do not hold.

The IAM user and the role sessions are planted into the stopped server's data directory by the
session_tool driver, through the same sealed IAM catalog and session store the server uses.
"""

import json
import os
import shutil
import tempfile
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

import harness
from harness import ACCOUNT_ID, REGIONS, Server, class_server, close_class_server, plant
import warm_cli

ROOT_ARN = f"arn:aws:iam::{ACCOUNT_ID}:root"


class StsTest(unittest.TestCase):
    """One data directory for the class: planted while stopped, then served."""

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-sts-") as data_dir:
            cls.data_dir = data_dir
            cls.server.start().stop()  # makes the data directory and its master key
            cls.role_id = plant("role", cls.data_dir, "builder")
            cls.alice = plant("user", cls.data_dir, "alice")
            cls.live = plant("session", cls.data_dir, "builder", "ci", "3600")
            cls.expired = plant("session", cls.data_dir, "builder", "old", "-60")
            cls.copied = "ASIA" + "COPIEDENTRY" + cls.live["key"][15:]
            plant("copy", cls.data_dir, cls.live["key"], cls.copied)
            cls.server.start()

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def sts(self, key=None, secret=None, token=None):
        return harness.session().client(
            "sts", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key or self.server.access_key,
            aws_secret_access_key=secret or self.server.secret_key, aws_session_token=token,
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

    def cli(self, key, secret, token=None):
        env = dict(os.environ, AWS_ACCESS_KEY_ID=key, AWS_SECRET_ACCESS_KEY=secret,
                   AWS_DEFAULT_REGION=REGIONS[0], AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull, AWS_MAX_ATTEMPTS="1")
        env.pop("AWS_SESSION_TOKEN", None)
        if token:
            env["AWS_SESSION_TOKEN"] = token
        done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, "--output", "json",
                             "sts", "get-caller-identity"], env=env, capture_output=True,
                            text=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError(f"aws sts get-caller-identity failed: {done.stderr}")
        return json.loads(done.stdout)

    def refusal(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        error = caught.exception.response["Error"]
        return error["Code"], error["Message"]

    def signed(self, body, method="POST", query=""):
        """A root-signed STS request with exactly this form body (and query string); (status,
        reply text)."""
        path = "/" + (f"?{query}" if query else "")
        request = botocore.awsrequest.AWSRequest(
            method=method, url=self.server.endpoint + path, data=body.encode(),
            headers={"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"})
        credentials = botocore.credentials.Credentials(self.server.access_key,
                                                       self.server.secret_key)
        botocore.auth.SigV4Auth(credentials, "sts", REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        status, _, reply = self.server.request(method, path, body=prepared.body or None,
                                               headers=dict(prepared.headers))
        return status, reply.decode()

    def test_parameters_come_from_the_query_string_too(self):
        status, reply = self.signed("", method="GET",
                                    query="Action=GetCallerIdentity&Version=2011-06-15")
        self.assertEqual(status, 200, reply)
        self.assertIn(f"<Arn>{ROOT_ARN}</Arn>", reply)
        self.assertIn("<GetCallerIdentityResponse xmlns="
                      '"https://sts.amazonaws.com/doc/2011-06-15/">', reply)
        # The query string's first Version counts, before the body's.
        status, reply = self.signed("Action=GetCallerIdentity&Version=2011-06-15",
                                    query="Version=2011-06-16")
        self.assertEqual(status, 400, reply)
        self.assertIn("<Message>Unsupported STS API version</Message>", reply)

    def identity(self, reply):
        return {name: reply[name] for name in ("UserId", "Account", "Arn")}

    def test_root_user_and_session_callers(self):
        root = {"UserId": ACCOUNT_ID, "Account": ACCOUNT_ID, "Arn": ROOT_ARN}
        alice = {"UserId": self.alice["id"], "Account": ACCOUNT_ID, "Arn": self.alice["arn"]}
        session = {"UserId": f"{self.role_id}:ci", "Account": ACCOUNT_ID,
                   "Arn": f"arn:aws:sts::{ACCOUNT_ID}:assumed-role/builder/ci"}
        self.assertTrue(alice["UserId"].startswith("AIDA"))
        self.assertEqual(alice["Arn"], f"arn:aws:iam::{ACCOUNT_ID}:user/alice")
        self.assertEqual(session["Arn"], self.live["arn"])
        callers = [
            ("root", (self.server.access_key, self.server.secret_key, None), root),
            ("alice", (self.alice["key"], self.alice["secret"], None), alice),
            ("session", (self.live["key"], self.live["secret"], self.live["token"]), session),
        ]
        for name, credentials, expected in callers:
            with self.subTest(name, client="boto3"):
                self.assertEqual(self.identity(self.sts(*credentials).get_caller_identity()),
                                 expected)
            if shutil.which("aws"):
                with self.subTest(name, client="aws cli"):
                    self.assertEqual(self.identity(self.cli(*credentials)), expected)

    def test_session_calls_are_attributed_to_their_role(self):
        self.sts(self.live["key"], self.live["secret"], self.live["token"]).get_caller_identity()
        cloudtrail = self.server.client("cloudtrail")
        # The audit record is written before the reply.
        events = cloudtrail.lookup_events(LookupAttributes=[
            {"AttributeKey": "AccessKeyId", "AttributeValue": self.live["key"]}])["Events"]
        self.assertTrue(events)
        identity = json.loads(events[0]["CloudTrailEvent"])["userIdentity"]
        self.assertEqual(identity["principalId"], f"{self.role_id}:ci")
        self.assertEqual(identity["sessionContext"]["sessionIssuer"], {
            "type": "Role", "principalId": self.role_id,
            "arn": f"arn:aws:iam::{ACCOUNT_ID}:role/builder", "accountId": ACCOUNT_ID,
            "userName": "builder"})
        self.assertEqual(identity["sessionContext"]["attributes"]["mfaAuthenticated"], "false")

    def test_session_credentials_that_do_not_hold_are_refused(self):
        live = self.live
        invalid = "InvalidClientTokenId"
        cases = [
            ("wrong token", (live["key"], live["secret"], live["token"][:-4] + "AAAA"),
             (invalid, "Invalid session token")),
            ("no token", (live["key"], live["secret"], None), (invalid, "Invalid session token")),
            ("made-up session key", ("ASIA" + "Z" * 16, live["secret"], live["token"]),
             (invalid, "Invalid session credentials")),
            ("long-term key with a token",
             (self.server.access_key, self.server.secret_key, live["token"]),
             (invalid, "Invalid session credentials")),
            ("expired", (self.expired["key"], self.expired["secret"], self.expired["token"]),
             ("ExpiredToken", "The security token included in the request is expired")),
            ("entry copied under another key", (self.copied, live["secret"], live["token"]),
             ("InternalFailure", "Cannot authenticate encrypted value")),
        ]
        for name, credentials, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.refusal(self.sts(*credentials).get_caller_identity),
                                 expected)

    def test_requests_outside_what_sts_serves_are_refused(self):
        cases = [
            ("other version", "Action=GetCallerIdentity&Version=2011-06-16", 400,
             "Unsupported STS API version"),
            ("lower-case action", "Action=getcalleridentity&Version=2011-06-15", 400,
             "Unsupported STS operation"),
            ("no action", "Version=2011-06-15", 400,
             "The request must contain the parameter Action"),
            ("session tags", "Action=AssumeRole&Version=2011-06-15&RoleArn=r&RoleSessionName=s"
             "&Tags.member.1.Key=k", 400, "Session tags and trusted contexts are unsupported"),
            ("policy ARN without arn", "Action=AssumeRole&RoleArn=r&RoleSessionName=s"
             "&PolicyArns.member.1.nope=x", 400, "The request must contain the parameter arn"),
            ("one-character session name", "Action=AssumeRole&Version=2011-06-15&RoleArn="
             f"arn:aws:iam::{ACCOUNT_ID}:role/builder&RoleSessionName=s", 400,
             "RoleSessionName must have at least two characters"),
            ("missing role", "Action=AssumeRole&Version=2011-06-15&RoleArn=arn:aws:iam::"
             f"{ACCOUNT_ID}:role/nobody&RoleSessionName=s1", 404,
             "The role with name nobody cannot be found."),
        ]
        for name, body, status, message in cases:
            with self.subTest(name):
                got_status, reply = self.signed(body)
                self.assertEqual(got_status, status, reply)
                self.assertIn(f"<Message>{message}</Message>", reply)
        # Nothing was issued by the refused AssumeRole calls.
        self.assertEqual(
            self.identity(self.sts().get_caller_identity())["Arn"], ROOT_ARN)


class DeletedRoleTest(unittest.TestCase):
    def test_session_of_a_deleted_role_no_longer_exists(self):
        temp = tempfile.mkdtemp(prefix="quoravin-sts-")
        self.addCleanup(shutil.rmtree, temp, True)
        data_dir = os.path.join(temp, "data")
        server = Server(config={"data_dir": data_dir})
        self.addCleanup(server.close)
        server.start().stop()
        plant("role", data_dir, "builder")
        session = plant("session", data_dir, "builder", "ci", "3600")
        plant("delete-role", data_dir, "builder")
        plant("role", data_dir, "builder")  # same name, another id
        server.start()
        sts = harness.session().client(
            "sts", region_name=REGIONS[0], endpoint_url=server.endpoint,
            aws_access_key_id=session["key"], aws_secret_access_key=session["secret"],
            aws_session_token=session["token"],
            config=botocore.config.Config(retries={"max_attempts": 1}))
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            sts.get_caller_identity()
        self.assertEqual(caught.exception.response["Error"]["Code"], "InvalidClientTokenId")
        self.assertEqual(caught.exception.response["Error"]["Message"],
                         "Role session no longer exists")


if __name__ == "__main__":
    unittest.main()
