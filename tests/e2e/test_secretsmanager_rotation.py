"""Secret rotation through Lambda: a rotation function run by the stand-in `docker`
(tests/standins/docker.py) creates the pending version, tests it and promotes it, calling the
server with boto3 as its role, while the AWS CLI's rotate-secret waits for the four steps; a
function failing in testSecret puts the labels back and keeps its version pending until the
rotation is cancelled; schedules and bad input are refused before any function runs; a server
killed while a step runs keeps the labels of before the rotation, and the same token completes
it after the restart. Under enforcement "all" each function's policy lets Secrets Manager invoke
it."""
import io
import json
import os
import shutil
import tempfile
import threading
import unittest
import uuid
import zipfile

import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, Server, require_engine, start_on_free_port
from iam_cli import CliError, aws_cli
from test_lambda_credentials import workloads_on
from test_secretsmanager import signed
from test_lambda_invoke import RUNTIMES, STANDIN, Engine, wait_until
from test_workload_sessions import LAMBDA_TRUST

REGION = REGIONS[0]
ROLE_NAME = "rotation-exec"
ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/{ROLE_NAME}"
FUNCTION_ARN = f"arn:aws:lambda:{REGION}:{ACCOUNT_ID}:function:"
SECRETS_ALL = {"Version": "2012-10-17", "Statement": [{
    "Effect": "Allow", "Action": "secretsmanager:*", "Resource": "*"}]}
ROTATOR = '''
import os

import boto3
import botocore.config


def client():
    once = botocore.config.Config(retries={"total_max_attempts": 1}, connect_timeout=5,
                                  read_timeout=30)
    return boto3.client("secretsmanager", endpoint_url=os.environ["AWS_ENDPOINT_URL"],
                        config=once)


def pause_once(step):
    # The first run of MARK_STEP says so in MARKER and waits (at most 30 s) for RELEASE.
    marker = os.environ.get("MARKER")
    if os.environ.get("MARK_STEP") != step or os.path.exists(marker):
        return
    with open(marker, "w") as out:
        out.write(step)
    deadline = time.time() + 30
    while time.time() < deadline and not os.path.exists(os.environ["RELEASE"]):
        time.sleep(0.05)


def handler(event, context):
    sm = client()
    arn, token, step = event["SecretId"], event["ClientRequestToken"], event["Step"]
    if os.environ.get("STEPS"):
        with open(os.environ["STEPS"], "a") as out:
            out.write(step + "\\n")
    after = os.environ.get("MARK_AFTER") == "1"
    if not after:
        pause_once(step)
    if os.environ.get("FAIL_STEP") == step:
        raise RuntimeError("failing in " + step)
    if step == "createSecret":
        try:
            sm.get_secret_value(SecretId=arn, VersionId=token, VersionStage="AWSPENDING")
        except sm.exceptions.ResourceNotFoundException:
            password = sm.get_random_password(ExcludePunctuation=True)["RandomPassword"]
            sm.put_secret_value(SecretId=arn, ClientRequestToken=token, SecretString=password,
                                VersionStages=["AWSPENDING"])
    elif step == "testSecret":
        sm.get_secret_value(SecretId=arn, VersionId=token, VersionStage="AWSPENDING")
    elif step == "finishSecret":
        stages = sm.describe_secret(SecretId=arn)["VersionIdsToStages"]
        current = next(v for v, labels in stages.items() if "AWSCURRENT" in labels)
        if current != token:
            sm.update_secret_version_stage(SecretId=arn, VersionStage="AWSCURRENT",
                                           MoveToVersionId=token, RemoveFromVersionId=current)
    if after:
        pause_once(step)
    return {"step": step}
'''
ONCE = {"retries": {"total_max_attempts": 1}, "read_timeout": 180}


def archive():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", ROTATOR)
    return out.getvalue()


def refusal(call):
    with_error = None
    try:
        call()
    except botocore.exceptions.ClientError as error:
        with_error = error.response
    if with_error is None:
        raise AssertionError("the call was not refused")
    return (with_error["ResponseMetadata"]["HTTPStatusCode"], with_error["Error"]["Code"],
            with_error["Error"]["Message"])


def let_secrets_manager_invoke(lam, name):
    """The function policy Secrets Manager needs to run a rotation function."""
    lam.add_permission(FunctionName=name, StatementId="secretsmanager",
                       Action="lambda:InvokeFunction", Principal="secretsmanager.amazonaws.com")


def described(sm, name):
    reply = sm.describe_secret(SecretId=name)
    reply.pop("ResponseMetadata")
    return reply


def current_of(sm, name):
    stages = sm.describe_secret(SecretId=name)["VersionIdsToStages"]
    return {label: version for version, labels in stages.items() for label in labels}


class RotationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.engine = Engine()
        cls.work = tempfile.mkdtemp(prefix="rotation-")

        def make(port):
            return Server(config={"docker_binary": STANDIN, "lambda": {"runtimes": RUNTIMES},
                                  "iam": workloads_on(f"http://127.0.0.1:{port}")},
                          env={"DOCKER_STANDIN_STATE": cls.engine.state}, port=port)

        try:
            cls.server = start_on_free_port(make)
            iam = cls.server.client("iam")
            iam.create_role(RoleName=ROLE_NAME,
                            AssumeRolePolicyDocument=json.dumps(LAMBDA_TRUST))
            iam.put_role_policy(RoleName=ROLE_NAME, PolicyName="secrets",
                                PolicyDocument=json.dumps(SECRETS_ALL))
        except BaseException:
            cls.engine.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.engine.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def sm(self):
        return self.server.client("secretsmanager", **ONCE)

    def function(self, name, **variables):
        lam = self.server.client("lambda", **ONCE)
        lam.create_function(
            FunctionName=name, Runtime="python3.11", Handler="app.handler", Role=ROLE,
            Code={"ZipFile": archive()}, Timeout=60,
            Environment={"Variables": variables or {"MODE": "plain"}})
        let_secrets_manager_invoke(lam, name)
        return FUNCTION_ARN + name

    def cli(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "secretsmanager", *arguments)

    def invocations(self, name):
        return len([argv for argv in self.engine.runs()
                    if any(f"-{name}-" in part for part in argv)])

    def test_1_the_cli_rotates_through_the_four_steps(self):
        steps = os.path.join(self.work, "steps")
        arn = self.function("rotator", STEPS=steps)
        sm = self.sm()
        old = sm.create_secret(Name="db", SecretString="first")["VersionId"]
        token = str(uuid.uuid4())
        reply = self.cli("rotate-secret", "--secret-id", "db", "--rotation-lambda-arn", arn,
                         "--client-request-token", token, "--cli-read-timeout", "0")
        self.assertEqual(reply["VersionId"], token)
        value = sm.get_secret_value(SecretId="db")
        self.assertEqual(value["VersionId"], token)
        self.assertNotEqual(value["SecretString"], "first")
        described = sm.describe_secret(SecretId="db")
        self.assertTrue(described["RotationEnabled"])
        self.assertEqual(described["RotationLambdaARN"], arn)
        self.assertIn("LastRotatedDate", described)
        self.assertNotIn("LocalRotationError", self.raw_describe("db"))
        self.assertEqual(current_of(sm, "db"), {"AWSCURRENT": token, "AWSPREVIOUS": old})

        with open(steps) as f:
            self.assertEqual(f.read().split(), ["createSecret", "setSecret", "testSecret",
                                                "finishSecret"])

        # The same token again answers at once, without a call of the function.
        again = self.cli("rotate-secret", "--secret-id", "db", "--client-request-token", token)
        self.assertEqual(again["VersionId"], token)
        status, raw = self.server_call("RotateSecret", {"SecretId": "db",
                                                        "ClientRequestToken": token})
        self.assertEqual((status, raw["VersionId"], raw["VersionStages"]),
                         (200, token, ["AWSCURRENT"]))
        with open(steps) as f:
            self.assertEqual(len(f.read().split()), 4)

        # A second rotation needs no ARN: the secret keeps its function.
        second = sm.rotate_secret(SecretId="db")["VersionId"]
        self.assertEqual(current_of(sm, "db"), {"AWSCURRENT": second, "AWSPREVIOUS": token})

    def test_2_a_failing_test_step_puts_the_labels_back(self):
        arn = self.function("breaker", FAIL_STEP="testSecret")
        sm = self.sm()
        old = sm.create_secret(Name="failing", SecretString="v1")["VersionId"]
        sm.put_secret_value(SecretId="failing", SecretString="v2")
        before = current_of(sm, "failing")
        token = str(uuid.uuid4())
        self.assertEqual(
            refusal(lambda: sm.rotate_secret(SecretId="failing", RotationLambdaARN=arn,
                                             ClientRequestToken=token)),
            (400, "RotationFailedException", "Rotation Lambda failed"))
        labels = current_of(sm, "failing")
        self.assertEqual(labels, dict(before, AWSPENDING=token))
        self.assertNotEqual(labels["AWSCURRENT"], old)
        self.assertEqual(self.raw_describe("failing")["LocalRotationError"],
                         "RotationFailedException")
        self.assertEqual(
            refusal(lambda: sm.rotate_secret(SecretId="failing")),
            (400, "InvalidRequestException", "A different rotation version is still pending"))

        cancelled = self.cli("cancel-rotate-secret", "--secret-id", "failing")
        self.assertEqual(cancelled["VersionId"], token)
        self.assertEqual(current_of(sm, "failing"), before)
        self.assertFalse(sm.describe_secret(SecretId="failing")["RotationEnabled"])
        rotated = sm.rotate_secret(SecretId="failing",
                                   RotationLambdaARN=self.function("mender"))["VersionId"]
        self.assertEqual(current_of(sm, "failing"),
                         {"AWSCURRENT": rotated, "AWSPREVIOUS": before["AWSCURRENT"]})

    def test_3_schedules_and_bad_input_are_refused_before_any_call(self):
        arn = self.function("unused")
        sm = self.sm()
        sm.create_secret(Name="kept", SecretString="v")
        sm.create_secret(Name="empty")
        before = described(sm, "kept")
        schedule = "Scheduled rotation and delegated rotation tokens are unsupported"
        for arguments in (["--rotation-rules", "AutomaticallyAfterDays=7"],
                          ["--no-rotate-immediately"]):
            with self.subTest(arguments=arguments):
                with self.assertRaises(CliError) as caught:
                    self.cli("rotate-secret", "--secret-id", "kept", "--rotation-lambda-arn",
                             arn, *arguments)
                self.assertIn("UnsupportedOperation", caught.exception.stderr)
                self.assertIn(schedule, caught.exception.stderr)
        raw = [
            ({"SecretId": "kept", "RotationToken": "t"}, "UnsupportedOperation", schedule),
            ({"SecretId": "kept", "RotationRules": None}, "UnsupportedOperation", schedule),
            ({"SecretId": "kept", "RotateImmediately": None}, "InvalidParameterException",
             "RotateImmediately must be a boolean"),
            ({"SecretId": "kept", "RotationLambdaARN": arn.replace(REGION, REGIONS[1])},
             "InvalidParameterException", "Rotation Lambda must be in this account and region"),
            ({"SecretId": "kept", "RotationLambdaARN": arn.replace(ACCOUNT_ID, "210987654321")},
             "InvalidParameterException", "Rotation Lambda must be in this account and region"),
            ({"SecretId": "kept", "RotationLambdaARN": None}, "InvalidParameterException",
             "RotationLambdaARN must be a string"),
            ({"SecretId": "kept"}, "InvalidParameterException",
             "RotationLambdaARN is required for the first rotation"),
            ({"SecretId": "empty", "RotationLambdaARN": arn}, "InvalidRequestException",
             "Set an AWSCURRENT secret value before rotating"),
            ({"SecretId": "kept", "ClientRequestToken": "short", "RotationLambdaARN": arn},
             "InvalidParameterException", "ClientRequestToken must contain 32 to 64 characters"),
            ({"SecretId": "missing", "RotationLambdaARN": arn}, "ResourceNotFoundException",
             "Secret or version was not found"),
        ]
        for body, code, message in raw:
            with self.subTest(body=body):
                status, reply = self.server_call("RotateSecret", body)
                self.assertEqual((status, reply.get("__type"), reply.get("message")),
                                 (400, code, message))
        self.assertEqual(described(sm, "kept"), before)
        self.assertFalse(sm.describe_secret(SecretId="empty")["RotationEnabled"])
        self.assertEqual(self.invocations("unused"), 0)

    def raw_describe(self, name):
        # The clients' model has no LocalRotationError: the reply as the server sent it.
        status, reply = self.server_call("DescribeSecret", {"SecretId": name})
        self.assertEqual(status, 200)
        return reply

    def server_call(self, operation, body):
        return signed(self.server, "POST", "secretsmanager." + operation, body)

    def killed_during(self, name, step, **variables):
        """Rotates the secret `name` with a function that pauses in `step` (after its work with
        MARK_AFTER), kills the server there and starts it again; (old version, token)."""
        marker = os.path.join(self.work, name + "-marker")
        release = os.path.join(self.work, name + "-release")
        settings = dict(MARK_STEP=step, MARKER=marker, RELEASE=release, **variables)
        arn = self.function(name, **settings)
        sm = self.sm()
        old = sm.create_secret(Name=name, SecretString="before")["VersionId"]
        token = str(uuid.uuid4())
        outcome = {}

        def rotate():
            try:
                outcome["reply"] = sm.rotate_secret(SecretId=name, RotationLambdaARN=arn,
                                                    ClientRequestToken=token)
            except Exception as error:  # the connection dies with the server
                outcome["error"] = error

        rotating = threading.Thread(target=rotate)
        rotating.start()
        self.assertTrue(wait_until(lambda: os.path.exists(marker), 60))
        self.server.process.kill()
        self.server.process.wait()
        rotating.join(60)
        self.assertIn("error", outcome)
        with open(release, "w"):
            pass
        self.server.start()
        # Functions live in memory: the restarted server needs it again (it pauses no more).
        self.function(name, **settings)
        return old, token

    def test_4_a_kill_during_a_step_keeps_the_labels_and_the_token_completes(self):
        old, token = self.killed_during("killed", "testSecret")
        sm = self.sm()
        labels = current_of(sm, "killed")
        self.assertEqual((labels["AWSCURRENT"], labels.get("AWSPENDING")), (old, token))
        self.assertEqual(
            refusal(lambda: sm.rotate_secret(SecretId="killed")),
            (400, "InvalidRequestException", "A different rotation version is still pending"))
        reply = sm.rotate_secret(SecretId="killed", ClientRequestToken=token)
        self.assertEqual(reply["VersionId"], token)
        self.assertEqual(current_of(sm, "killed"), {"AWSCURRENT": token, "AWSPREVIOUS": old})

    def test_5_a_kill_after_the_promotion_completes_with_the_same_token(self):
        old, token = self.killed_during("promoted", "finishSecret", MARK_AFTER="1")
        sm = self.sm()
        self.assertEqual(current_of(sm, "promoted"),
                         {"AWSCURRENT": token, "AWSPREVIOUS": old, "AWSPENDING": token})
        self.assertEqual(sm.rotate_secret(SecretId="promoted", ClientRequestToken=token)
                         ["VersionId"], token)
        self.assertEqual(current_of(sm, "promoted"), {"AWSCURRENT": token, "AWSPREVIOUS": old})
        self.assertIn("LastRotatedDate", sm.describe_secret(SecretId="promoted"))
        # The rotation is complete: a new one is not held up by its token.
        later = sm.rotate_secret(SecretId="promoted")["VersionId"]
        self.assertEqual(current_of(sm, "promoted"), {"AWSCURRENT": later, "AWSPREVIOUS": token})


class RealEngine(unittest.TestCase):
    """The rotation in a container of the real engine (Debian's boto3 in the python3.11 image);
    skipped where none answers."""

    def test_the_four_steps_run_in_a_real_container(self):
        require_engine(self, RUNTIMES["python3.11"])

        def make(port):
            return Server(config={"lambda": {"runtimes": RUNTIMES},
                                  "iam": workloads_on(f"http://host.quoravin.internal:{port}")},
                          port=port)

        server = start_on_free_port(make)
        self.addCleanup(server.close)
        iam = server.client("iam")
        iam.create_role(RoleName=ROLE_NAME, AssumeRolePolicyDocument=json.dumps(LAMBDA_TRUST))
        iam.put_role_policy(RoleName=ROLE_NAME, PolicyName="secrets",
                            PolicyDocument=json.dumps(SECRETS_ALL))
        lam = server.client("lambda", **ONCE)
        lam.create_function(FunctionName="real-rotator", Runtime="python3.11",
                            Handler="app.handler", Role=ROLE, Code={"ZipFile": archive()},
                            Timeout=60)
        self.addCleanup(lam.delete_function, FunctionName="real-rotator")
        let_secrets_manager_invoke(lam, "real-rotator")
        sm = server.client("secretsmanager", **ONCE)
        old = sm.create_secret(Name="db", SecretString="first")["VersionId"]
        reply = aws_cli(server.endpoint, server.access_key, server.secret_key, "secretsmanager",
                        "rotate-secret", "--secret-id", "db", "--rotation-lambda-arn",
                        FUNCTION_ARN + "real-rotator", "--cli-read-timeout", "0")
        self.assertEqual(current_of(sm, "db"),
                         {"AWSCURRENT": reply["VersionId"], "AWSPREVIOUS": old})
        self.assertNotEqual(sm.get_secret_value(SecretId="db")["SecretString"], "first")


if __name__ == "__main__":
    unittest.main()
