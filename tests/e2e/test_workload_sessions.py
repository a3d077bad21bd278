"""Workload sessions under enforcement "all": credentials that IAM issues for a Lambda function
(through the session_tool driver, which calls IAM the way Lambda and ECS do, on a stopped server's
data directory) sign requests as the function's role, place their caller in the function's
region for the region partitions, survive a SIGKILL, and end when revoked."""

import json
import os
import shutil
import unittest

import botocore.config
import botocore.exceptions

from harness import ACCOUNT_ID, Server, class_server, close_class_server, plant, session
from test_authorization import iam_settings
from test_iam_roles import refusal
from test_partitions import RootCalls
import warm_cli

ROLE_ARN = f"arn:aws:iam::{ACCOUNT_ID}:role/fn"
FUNCTION_ARN = f"arn:aws:lambda:us-west-2:{ACCOUNT_ID}:function:fn"
LAMBDA_TRUST = {"Version": "2012-10-17", "Statement": [{
    "Effect": "Allow", "Principal": {"Service": "lambda.amazonaws.com"},
    "Action": "sts:AssumeRole"}]}
ECS_TRUST = {"Version": "2012-10-17", "Statement": [{
    "Effect": "Allow", "Principal": {"Service": "ecs-tasks.amazonaws.com"},
    "Action": "sts:AssumeRole"}]}
LISTS = {"Version": "2012-10-17", "Statement": [{
    "Effect": "Allow", "Action": ["iam:ListUsers", "sqs:ListQueues"], "Resource": "*"}]}


class WorkloadSessions(RootCalls, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-workloads-", iam=iam_settings("all")) as data_dir:
            cls.data_dir = data_dir
            cls.server.start()
            root = cls.server.client("iam")
            root.create_role(RoleName="fn", AssumeRolePolicyDocument=json.dumps(LAMBDA_TRUST))
            root.put_role_policy(RoleName="fn", PolicyName="lists",
                                 PolicyDocument=json.dumps(LISTS))
            root.create_role(RoleName="task", AssumeRolePolicyDocument=json.dumps(ECS_TRUST))
            root.create_user(UserName="bob")
            root.put_user_policy(UserName="bob", PolicyName="lists",
                                 PolicyDocument=json.dumps(LISTS))
            key = root.create_access_key(UserName="bob")["AccessKey"]
            cls.bob = (key["AccessKeyId"], key["SecretAccessKey"])
            cls.server.stop()
            cls.issued = plant("workload", data_dir, ROLE_ARN, "lambda", "lease-1", FUNCTION_ARN,
                               "3600")
            cls.server.start()

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def client(self, service, keys, region="us-east-1"):
        key, secret, token = (keys + (None,))[:3]
        return session().client(
            service, region_name=region, endpoint_url=self.server.endpoint,
            aws_access_key_id=key, aws_secret_access_key=secret, aws_session_token=token,
            config=botocore.config.Config(retries={"total_max_attempts": 1, "mode": "standard"},
                                          connect_timeout=5, read_timeout=30))

    def workload_keys(self):
        return (self.issued["key"], self.issued["secret"], self.issued["token"])

    def test_1_credentials_sign_as_the_role_with_the_aws_cli(self):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        env = dict(self.server.env, AWS_ACCESS_KEY_ID=self.issued["key"],
                   AWS_SECRET_ACCESS_KEY=self.issued["secret"],
                   AWS_SESSION_TOKEN=self.issued["token"], AWS_DEFAULT_REGION="us-west-2",
                   AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull,
                   AWS_MAX_ATTEMPTS="1", AWS_PAGER="")

        def aws(*arguments):
            done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, "--output",
                                 "json", *arguments], env=env, capture_output=True, text=True,
                                timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            return json.loads(done.stdout)

        role_id = self.server.client("iam").get_role(RoleName="fn")["Role"]["RoleId"]
        self.assertEqual(self.issued["role_id"], role_id)
        identity = aws("sts", "get-caller-identity")
        self.assertEqual(identity["Arn"], f"arn:aws:sts::{ACCOUNT_ID}:assumed-role/fn/lease-1")
        self.assertEqual(identity["UserId"], role_id + ":lease-1")
        self.assertIn("bob", [user["UserName"] for user in aws("iam", "list-users")["Users"]])

    def test_2_the_workload_places_its_caller_in_the_functions_region(self):
        pair = {"a": "us-west-2", "b": "us-east-1"}
        status, _, reply = self.call("POST", dict(pair, mode="drop"))
        self.assertEqual(status, 201, reply)
        try:
            with self.assertRaises(botocore.exceptions.BotoCoreError) as raised:
                self.client("sqs", self.workload_keys()).list_queues()
            self.assertNotIsInstance(raised.exception, botocore.exceptions.ClientError)
            # A user's keys name no workload: the caller is placed nowhere and served.
            self.assertEqual(
                self.client("sqs", self.bob).list_queues()["ResponseMetadata"]["HTTPStatusCode"],
                200)
            # Its own region serves the workload.
            self.client("sqs", self.workload_keys(), region="us-west-2").list_queues()
        finally:
            self.call("DELETE", query=pair)

    def test_3_refusals_name_the_role(self):
        self.server.stop()
        try:
            cases = [
                (f"arn:aws:iam::{ACCOUNT_ID}:role/task", "lease",
                 f"Role arn:aws:iam::{ACCOUNT_ID}:role/task does not trust the workload service"),
                (ROLE_ARN, "has space", "Invalid IAM entity name"),
                (f"arn:aws:iam::{ACCOUNT_ID}:role/gone", "lease",
                 f"Role arn:aws:iam::{ACCOUNT_ID}:role/gone does not exist"),
            ]
            for role, session, message in cases:
                with self.subTest(message):
                    with self.assertRaises(AssertionError) as raised:
                        plant("workload", self.data_dir, role, "lambda", session, FUNCTION_ARN,
                              "3600")
                    self.assertIn(message, str(raised.exception))
        finally:
            self.server.start()

    def test_4_credentials_survive_a_sigkill_and_a_revoke_stays(self):
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        iam = self.client("iam", self.workload_keys())
        self.assertIn("bob", [user["UserName"] for user in iam.list_users()["Users"]])

        self.server.stop()
        plant("revoke", self.data_dir, self.issued["key"])
        plant("revoke", self.data_dir, "ASIANEVERISSUED00000")
        self.server.start()
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        iam = self.client("iam", self.workload_keys())
        self.assertEqual(refusal(iam.list_users),
                         (403, "InvalidClientTokenId", "Invalid session credentials"))


if __name__ == "__main__":
    unittest.main()
