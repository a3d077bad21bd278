"""Execution-role credentials of function containers under enforcement "all": with workloads on,
a handler run by the stand-in `docker` (tests/standins/docker.py) calls the server with boto3 as
its function's role, its credentials are reused while the function stays as it is, renewed when
its code changes and revoked when it is deleted; reserved variables and roles Lambda cannot
assume are refused. With workloads off no credential reaches the container. A last test runs one
function in the real engine when one answers."""
import io
import json
import os
import subprocess
import unittest
import zipfile

import botocore.config
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, Server, require_engine, session, start_on_free_port
from test_iam_roles import refusal
from test_lambda_invoke import RUNTIMES, STANDIN, Engine, wait_until
from test_workload_sessions import ECS_TRUST, LAMBDA_TRUST

ROLE_NAME = "lambda-exec"
ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/{ROLE_NAME}"
LIST_USERS = {"Version": "2012-10-17", "Statement": [{
    "Effect": "Allow", "Action": "iam:ListUsers", "Resource": "*"}]}
CREDENTIAL_NAMES = ["AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                    "AWS_ENDPOINT_URL"]
HANDLER = '''
import os


def client(service):
    import boto3
    import botocore.config
    once = botocore.config.Config(retries={"total_max_attempts": 1}, connect_timeout=5,
                                  read_timeout=20)
    return boto3.client(service, endpoint_url=os.environ["AWS_ENDPOINT_URL"], config=once)


def handler(event, context):
    op = event.get("op")
    if op == "whoami":
        return client("sts").get_caller_identity()["Arn"]
    if op == "users":
        client("iam").list_users()
        return "listed"
    if op == "keys":
        return [os.environ.get(name) for name in event["names"]]
    return sorted(name for name in os.environ if name.startswith("AWS_"))
'''
# No client retry: a retried 5xx would run the handler a second time.
ONCE = {"retries": {"total_max_attempts": 1}, "read_timeout": 120}


def archive(source=HANDLER):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", source)
    return out.getvalue()


def workloads_on(endpoint_url):
    return {"enforcement": "all", "workloads": {
        "credentials": "on", "endpoint_url": endpoint_url, "ecs_relay_image": "quoravin/relay:1"}}


def signed_as(server, keys, service="sts"):
    key, secret, token = keys
    return session().client(
        service, region_name=REGIONS[0], endpoint_url=server.endpoint, aws_access_key_id=key,
        aws_secret_access_key=secret, aws_session_token=token,
        config=botocore.config.Config(**ONCE))


class CredentialedFunctions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.engine = Engine()

        def make(port):
            return Server(config={"docker_binary": STANDIN, "lambda": {"runtimes": RUNTIMES},
                                  "iam": workloads_on(f"http://127.0.0.1:{port}")},
                          env={"DOCKER_STANDIN_STATE": cls.engine.state}, port=port)

        try:
            cls.server = start_on_free_port(make)
        except BaseException:
            cls.engine.close()
            raise
        cls.iam = cls.server.client("iam")
        cls.iam.create_role(RoleName=ROLE_NAME, AssumeRolePolicyDocument=json.dumps(LAMBDA_TRUST))

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.engine.close()

    def lam(self):
        return self.server.client("lambda", **ONCE)

    def create(self, name, role=ROLE, **extra):
        return self.lam().create_function(FunctionName=name, Runtime="python3.11",
                                          Handler="app.handler", Role=role,
                                          Code={"ZipFile": archive()}, **extra)

    def invoke(self, name, event):
        reply = self.lam().invoke(FunctionName=name, Payload=json.dumps(event))
        return reply.get("FunctionError"), json.loads(reply["Payload"].read())

    def keys(self, name):
        error, keys = self.invoke(name, {"op": "keys", "names": CREDENTIAL_NAMES[:3]})
        self.assertIsNone(error, keys)
        return tuple(keys)

    def test_1_handler_calls_aws_as_its_role_until_the_function_is_deleted(self):
        self.create("echo")
        error, arn = self.invoke("echo", {"op": "whoami"})
        self.assertIsNone(error, arn)
        self.assertEqual(arn, f"arn:aws:sts::{ACCOUNT_ID}:assumed-role/{ROLE_NAME}/echo")

        error, payload = self.invoke("echo", {"op": "users"})
        self.assertEqual(error, "Unhandled")
        self.assertIn("AccessDenied", payload["errorMessage"])
        self.iam.put_role_policy(RoleName=ROLE_NAME, PolicyName="users",
                                 PolicyDocument=json.dumps(LIST_USERS))
        self.assertEqual(self.invoke("echo", {"op": "users"}), (None, "listed"))

        first = self.keys("echo")
        self.assertTrue(first[0].startswith("ASIA"), first[0])
        self.assertEqual(self.keys("echo"), first)
        self.assertEqual(len(self.engine.named("quoravin-lambda-us-east-1-echo-")), 1)

        self.lam().update_function_code(FunctionName="echo", ZipFile=archive(HANDLER + "\n# v2\n"))
        second = self.keys("echo")
        self.assertNotEqual(second[0], first[0])
        for keys in (first, second):
            self.assertEqual(signed_as(self.server, keys).get_caller_identity()["Arn"],
                             f"arn:aws:sts::{ACCOUNT_ID}:assumed-role/{ROLE_NAME}/echo")

        self.lam().delete_function(FunctionName="echo")
        for keys in (first, second):
            status, code, _ = refusal(signed_as(self.server, keys).get_caller_identity)
            self.assertEqual((status, code), (403, "InvalidClientTokenId"))

        # No call, log line or audit record carries the secret parts of the credentials.
        with open(os.path.join(self.engine.state, "calls.jsonl")) as calls:
            recorded = calls.read()
        seen = self.server.output()
        self.assertTrue(self.audit_holds(first[0]), "the handler's calls are audited by key id")
        for keys in (first, second):
            for secret in keys[1:]:
                self.assertNotIn(secret, recorded)
                self.assertNotIn(secret, seen)
                self.assertFalse(self.audit_holds(secret))

    def audit_holds(self, text):
        needle = text.encode()
        for folder, _, files in os.walk(os.path.join(self.server.data_dir, "observability")):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    if needle in f.read():
                        return True
        return False

    def test_2_bad_input_stores_nothing(self):
        self.iam.create_role(RoleName="task-only", AssumeRolePolicyDocument=json.dumps(ECS_TRUST))
        reserved = ("Lambda was unable to configure your environment variables because the "
                    "environment variables you have provided contains reserved keys that are "
                    "currently not supported for modification. Reserved keys used in this "
                    "request: ")
        role_refused = "The role defined for the function cannot be assumed by Lambda."
        cases = [
            ({"Environment": {"Variables": {"AWS_REGION": "x", "MY_KEY": "y"}}},
             reserved + "AWS_REGION"),
            ({"Environment": {"Variables": {"AWS_SESSION_TOKEN": "x", "AWS_REGION": "y"}}},
             reserved + "AWS_REGION, AWS_SESSION_TOKEN"),
            ({"role": f"arn:aws:iam::{ACCOUNT_ID}:role/task-only"}, role_refused),
            ({"role": f"arn:aws:iam::{ACCOUNT_ID}:role/missing"}, role_refused),
        ]
        for extra, message in cases:
            with self.subTest(message=message):
                extra = dict(extra)
                role = extra.pop("role", ROLE)
                self.assertEqual(refusal(lambda: self.create("refused", role, **extra)),
                                 (400, "InvalidParameterValueException", message))
                self.assertEqual(refusal(lambda: self.lam().get_function(FunctionName="refused"))[0], 404)
                self.assertFalse(os.path.exists(
                    os.path.join(self.server.data_dir, "lambda", REGIONS[0], "refused")))

    def test_3_a_replaced_role_is_refused_at_invoke(self):
        self.iam.create_role(RoleName="short-lived", AssumeRolePolicyDocument=json.dumps(LAMBDA_TRUST))
        role = f"arn:aws:iam::{ACCOUNT_ID}:role/short-lived"
        self.create("replaced", role)
        self.iam.delete_role(RoleName="short-lived")
        self.iam.create_role(RoleName="short-lived", AssumeRolePolicyDocument=json.dumps(LAMBDA_TRUST))
        self.assertEqual(
            refusal(lambda: self.invoke("replaced", {"op": "keys", "names": []})),
            (502, "AccessDeniedException",
             f"Lambda was unable to assume the function's execution role {role}: Role {role} "
             "was replaced since the workload was configured."))
        self.assertEqual(self.engine.named("quoravin-lambda-us-east-1-replaced-"), {})

    def test_4_after_a_restart_new_credentials_come_in_a_new_container(self):
        self.create("again")
        before = self.keys("again")
        old = set(self.engine.named("quoravin-lambda-us-east-1-again-"))
        self.server.stop()
        self.server.start()
        self.create("again")
        after = self.keys("again")
        self.assertNotEqual(after[0], before[0])
        # The containers of the first start are removed in the background at the second.
        self.assertTrue(wait_until(
            lambda: not set(self.engine.named("quoravin-lambda-us-east-1-again-")) & old))
        self.assertEqual(len(self.engine.named("quoravin-lambda-us-east-1-again-")), 1)


class WithoutWorkloads(unittest.TestCase):
    def test_reserved_names_pass_and_no_credentials_reach_the_container(self):
        engine = Engine()
        self.addCleanup(engine.close)
        server = Server(config={"docker_binary": STANDIN, "lambda": {"runtimes": RUNTIMES}},
                        env={"DOCKER_STANDIN_STATE": engine.state})
        self.addCleanup(server.close)
        server.start()
        lam = server.client("lambda", **ONCE)
        lam.create_function(FunctionName="plain", Runtime="python3.11", Handler="app.handler",
                            Role=ROLE, Code={"ZipFile": archive()},
                            Environment={"Variables": {"AWS_REGION": "eu-west-1"}})
        reply = lam.invoke(FunctionName="plain", Payload=json.dumps({"op": "env"}))
        names = json.loads(reply["Payload"].read())
        self.assertIn("AWS_REGION", names)
        for name in CREDENTIAL_NAMES:
            self.assertNotIn(name, names)


class RealEngine(unittest.TestCase):
    """The four variables in a container of the real engine; skipped where none answers."""

    def test_handler_gets_credentials_that_sign_from_the_host(self):
        require_engine(self, RUNTIMES["python3.11"])

        def make(port):
            return Server(config={"lambda": {"runtimes": RUNTIMES},
                                  "iam": workloads_on(f"http://host.quoravin.internal:{port}")},
                          port=port)

        server = start_on_free_port(make)
        self.addCleanup(server.close)
        server.client("iam").create_role(RoleName=ROLE_NAME,
                                         AssumeRolePolicyDocument=json.dumps(LAMBDA_TRUST))
        lam = server.client("lambda", **ONCE)
        lam.create_function(FunctionName="real", Runtime="python3.11", Handler="app.handler",
                            Role=ROLE, Code={"ZipFile": archive()})
        self.addCleanup(lam.delete_function, FunctionName="real")
        reply = lam.invoke(FunctionName="real",
                           Payload=json.dumps({"op": "keys", "names": CREDENTIAL_NAMES}))
        self.assertIsNone(reply.get("FunctionError"))
        key, secret, token, endpoint = json.loads(reply["Payload"].read())
        self.assertEqual(endpoint, f"http://host.quoravin.internal:{server.port}")
        self.assertEqual(signed_as(server, (key, secret, token)).get_caller_identity()["Arn"],
                         f"arn:aws:sts::{ACCOUNT_ID}:assumed-role/{ROLE_NAME}/real")


if __name__ == "__main__":
    unittest.main()
