"""Task-role credentials of ECS tasks under enforcement "all", with workloads on and the server's
own endpoint as the workload endpoint, in the stand-in docker: a task whose definition names a
task role gets a container credentials URI on its own loopback address, its relay carries the
requests out to the server's credentials route, the credentials sign as the task's assumed role
(also from boto3 inside the task) until the task stops; reserved variables and roles that do not
trust ECS stop the task before any session; the route serves GET only and no secret reaches a
log, the audit journal or a command line. A last test runs two tasks in the real engine."""
import json
import os
import re
import socket
import subprocess
import sys
import unittest

from ecs_cli import (RELAY_IMAGE, EcsCli, EcsTasks, StandinDocker, container_owner, runs_of,
                     task_id, values_of)
from harness import (ACCOUNT_ID, REGIONS, Server, appended_lines, poll, require_engine,
                     start_on_free_port, write_state)
from iam_cli import CliError, aws_cli
from test_workload_sessions import ECS_TRUST, LAMBDA_TRUST
import warm_cli

REGION = REGIONS[0]
ROUTE = "/_quoravin/workload-credentials/"
ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/task"
KEYS = ["AccessKeyId", "Expiration", "RoleArn", "SecretAccessKey", "Token"]
# What a task's boto3 prints: the caller it signs as, with the credentials of its container
# credentials URI; then it idles so that its output can be read.
WHOAMI = ("import os, time, boto3\n"
          "sts = boto3.client('sts', region_name='" + REGION + "', "
          "endpoint_url=os.environ['AWS_ENDPOINT_URL'])\n"
          "print(sts.get_caller_identity()['Arn'], flush=True)\n"
          "time.sleep(600)\n")


def workloads(port):
    return {"enforcement": "all", "workloads": {
        "credentials": "on", "endpoint_url": f"http://127.0.0.1:{port}"}}


def signed_as(server, keys, *arguments):
    """`aws ARGUMENTS…` signed with the session keys (AccessKeyId, SecretAccessKey, Token)."""
    env = dict(os.environ, AWS_ACCESS_KEY_ID=keys["AccessKeyId"],
               AWS_SECRET_ACCESS_KEY=keys["SecretAccessKey"], AWS_SESSION_TOKEN=keys["Token"],
               AWS_DEFAULT_REGION=REGION, AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
               AWS_SHARED_CREDENTIALS_FILE=os.devnull, AWS_MAX_ATTEMPTS="1")
    env.pop("AWS_PROFILE", None)
    return warm_cli.run(["aws", "--endpoint-url", server.endpoint, "--output", "json",
                         *arguments], env=env, capture_output=True, text=True, timeout=120)


def accepts(path):
    with socket.socket(socket.AF_UNIX) as probe:
        return probe.connect_ex(path) == 0


class WorkloadServer(unittest.TestCase):
    """Starts the class's server on a free port that is also its workload endpoint."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()

        def make(port):
            return Server(config={**(cls.server_config or {}), "iam": workloads(port)},
                          env=cls.server_env, port=port)
        cls.server = start_on_free_port(make)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        super().tearDownClass()


class EcsTaskCredentialsTest(EcsCli, StandinDocker, EcsTasks, WorkloadServer):
    maxDiff = None
    server_config = None
    server_env = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.start_calls = len(cls.calls_of(cls.state))
            root = cls.server.client("iam")
            aws_cli(cls.server.endpoint, cls.server.access_key, cls.server.secret_key, "iam",
                    "create-role", "--role-name", "task", "--assume-role-policy-document",
                    json.dumps(ECS_TRUST))
            root.create_role(RoleName="fn", AssumeRolePolicyDocument=json.dumps(LAMBDA_TRUST))
            write_state(os.path.join(cls.state, "images.json"),
                        {"quoravin-test/whoami": [sys.executable, "-c", WHOAMI]})
            ecs = cls.server.client("ecs")
            ecs.create_cluster()
            for family, image, role, env in [
                    ("roled", "quoravin-test/sleep", ROLE, []),
                    ("whoami", "quoravin-test/whoami", ROLE, []),
                    ("plain", "quoravin-test/sleep", None, []),
                    ("token", "quoravin-test/sleep", ROLE, [{"name": "AWS_SESSION_TOKEN",
                                                            "value": "mine"}]),
                    ("allowed", "quoravin-test/sleep", ROLE, [{"name": "AWS_CONTAINER_CREDENTIALS",
                                                              "value": "mine"}]),
                    ("untrusted", "quoravin-test/sleep", f"arn:aws:iam::{ACCOUNT_ID}:role/fn", [])]:
                extra = {"taskRoleArn": role} if role else {}
                ecs.register_task_definition(family=family, containerDefinitions=[{
                    "name": "app", "image": image, "memory": 64, "environment": env}], **extra)
        except BaseException:
            cls.tearDownClass()
            raise

    @staticmethod
    def calls_of(state):
        calls = appended_lines.json_lines(os.path.join(state, "calls.jsonl"))
        return [call["argv"] for call in calls]

    def run_task(self, family, count=1):
        arns = [t["taskArn"] for t in self.ecs_client().run_task(
            taskDefinition=family, count=count)["tasks"]]
        self.addCleanup(self.stop_all, arns)
        return arns

    def stop_all(self, arns):
        for arn in arns:
            self.ecs_client().stop_task(task=arn)

    def credentials_of(self, arn):
        """(token, record of the app container, record of the relay) of a running task."""
        identifier = task_id(arn)
        held = self.standin_containers()
        app = held[f"quoravin-ecs-{identifier}-app"]
        relay = held[f"quoravin-ecs-{identifier}.relay"]
        uri = app["env"]["AWS_CONTAINER_CREDENTIALS_FULL_URI"]
        # The stand-in shows 127.0.0.1 as the namespace's own loopback address.
        found = re.fullmatch(re.escape(f"http://{relay['address']}:{self.server.port}{ROUTE}")
                             + "([0-9a-f]{64})", uri)
        self.assertIsNotNone(found, uri)
        return found.group(1), app, relay

    def fetch(self, token, method="GET"):
        return self.server.request(method, ROUTE + token)

    def test_the_start_runs_no_container_command_for_credentials(self):
        for argv in self.calls_of(self.state)[:self.start_calls]:
            self.assertNotIn(argv[0], ("run", "network", "create"), argv)

    def test_a_task_signs_as_its_role_until_it_stops(self):
        arns = self.run_task("roled", count=2)
        self.wait_running(arns)
        tokens, seen_keys = [], []
        for arn in arns:
            identifier = task_id(arn)
            token, app, relay = self.credentials_of(arn)
            tokens.append(token)
            self.assertEqual(app["env"]["AWS_ENDPOINT_URL"],
                             f"http://{relay['address']}:{self.server.port}")
            relay_run, app_run = runs_of(self.docker_calls(), identifier)
            words = relay_run[relay_run.index(RELAY_IMAGE) + 1:]
            self.assertEqual(words[-2:], ["--out", str(self.server.port)])
            self.assertEqual(values_of(relay_run, "--add-host"),
                             ["host.quoravin.internal:127.0.0.1"])
            self.assertNotIn("--add-host", app_run)
            self.assertNotIn("--out", app_run)
            self.assertTrue(accepts(os.path.join(self.server.data_dir, "ecs", "relay",
                                                 identifier, "out")))

            status, headers, body = self.fetch(token)
            self.assertEqual((status, headers.get("content-type")), (200, "application/json"))
            keys = json.loads(body)
            self.assertEqual(sorted(keys), KEYS)
            self.assertEqual(keys["RoleArn"], ROLE)
            self.assertRegex(keys["Expiration"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            seen_keys.append(keys)
            done = signed_as(self.server, keys, "sts", "get-caller-identity")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(json.loads(done.stdout)["Arn"],
                             f"arn:aws:sts::{ACCOUNT_ID}:assumed-role/task/{identifier}")
        self.assertNotEqual(tokens[0], tokens[1])

        first, second = arns
        self.ecs_client().stop_task(task=first)
        self.ecs_client().get_waiter("tasks_stopped").wait(
            tasks=[first], WaiterConfig={"Delay": 1, "MaxAttempts": 30})
        self.assertEqual(self.fetch(tokens[0])[::2], (404, b""))
        done = signed_as(self.server, seen_keys[0], "sts", "get-caller-identity")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("InvalidClientTokenId", done.stderr)
        out = os.path.join(self.server.data_dir, "ecs", "relay", task_id(first), "out")
        self.assertFalse(os.path.exists(out))
        self.assertFalse(accepts(out))
        # The other task keeps its own.
        status, _, body = self.fetch(tokens[1])
        self.assertEqual(status, 200)
        done = signed_as(self.server, json.loads(body), "sts", "get-caller-identity")
        self.assertEqual(json.loads(done.stdout)["Arn"],
                         f"arn:aws:sts::{ACCOUNT_ID}:assumed-role/task/{task_id(second)}")

        # No command line, log line or audit record carries a secret or a token.
        with open(os.path.join(self.state, "calls.jsonl"), "rb") as f:
            calls = f.read()
        logged = self.server.output().encode()
        secrets = tokens + [k[name] for k in seen_keys for name in ("SecretAccessKey", "Token")]
        for secret in secrets:
            needle = secret.encode()
            self.assertNotIn(needle, calls)
            self.assertNotIn(needle, logged)
            self.assertFalse(self.audit_holds(needle))
        self.assertTrue(self.audit_holds(seen_keys[0]["AccessKeyId"].encode()),
                        "the calls with the task's keys are audited by key id")

    def audit_holds(self, needle):
        for folder, _, files in os.walk(os.path.join(self.server.data_dir, "observability")):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    if needle in f.read():
                        return True
        return False

    def test_boto3_in_the_task_reaches_its_credentials_through_the_relay(self):
        [arn] = self.run_task("whoami")
        self.wait_running([arn])
        name = f"quoravin-ecs-{task_id(arn)}-app"
        printed = poll(lambda: self.docker("logs", name).stdout.strip() or None, deadline=60)
        self.assertEqual(printed, f"arn:aws:sts::{ACCOUNT_ID}:assumed-role/task/{task_id(arn)}")

    def test_the_route_answers_tokens_of_its_own_form_to_get_only(self):
        [arn] = self.run_task("roled")
        self.wait_running([arn])
        token, _, _ = self.credentials_of(arn)
        for bad in ("ab-cd", "x/y", "0" * 64, token + "/"):
            self.assertEqual(self.fetch(bad)[::2], (404, b""), bad)
        status, _, body = self.fetch(token, "POST")
        self.assertEqual(status, 405)
        self.assertNotIn(b"SecretAccessKey", body)

    def test_refused_starts_issue_no_session(self):
        cases = [
            ("token", "ResourceInitializationError: environment variable AWS_SESSION_TOKEN is "
                      "reserved for task role credentials"),
            ("untrusted", f"ResourceInitializationError: unable to assume task role "
                          f"arn:aws:iam::{ACCOUNT_ID}:role/fn: Role arn:aws:iam::{ACCOUNT_ID}:"
                          "role/fn does not trust the workload service"),
        ]
        for family, reason in cases:
            with self.subTest(family):
                [arn] = self.run_task(family)
                task = self.until_stopped(arn)
                self.assertEqual((task["stopCode"], task["stoppedReason"]),
                                 ("TaskFailedToStart", reason))
                self.assertEqual(runs_of(self.docker_calls(), task_id(arn)), [])
                self.assertFalse(os.path.exists(os.path.join(
                    self.server.data_dir, "ecs", "relay", task_id(arn))))
        for family in ("allowed", "plain"):
            with self.subTest(family):
                [arn] = self.run_task(family)
                self.wait_running([arn])
                app = self.standin_containers()[f"quoravin-ecs-{task_id(arn)}-app"]
                self.assertEqual("AWS_CONTAINER_CREDENTIALS_FULL_URI" in app["env"],
                                 family == "allowed")
                relay_run = runs_of(self.docker_calls(), task_id(arn))[0]
                self.assertEqual("--out" in relay_run, family == "allowed")


class EcsTaskCredentialsEngineTest(EcsCli, EcsTasks, WorkloadServer):
    """Two tasks at once in the real engine, each printing the role its boto3 signs as."""
    server_config = None
    server_env = None

    @classmethod
    def tearDownClass(cls):
        try:
            owner = container_owner(cls.server.data_dir)
            found = subprocess.run(["docker", "ps", "-a", "-q", "--filter",
                                    f"label=quoravin.ecs.owner={owner}"],
                                   capture_output=True, text=True, timeout=120)
            if found.returncode == 0 and found.stdout.split():
                subprocess.run(["docker", "rm", "-f", *found.stdout.split()],
                               capture_output=True, timeout=120)
        finally:
            super().tearDownClass()

    def test_two_tasks_each_sign_as_their_own_session(self):
        require_engine(self, "quoravin/lambda-python3.11:1")
        require_engine(self, RELAY_IMAGE, "scripts/ecs-images")
        iam = self.server.client("iam")
        iam.create_role(RoleName="task", AssumeRolePolicyDocument=json.dumps(ECS_TRUST))
        # awslogs writes with the execution role.
        iam.create_role(RoleName="exec", AssumeRolePolicyDocument=json.dumps(ECS_TRUST))
        iam.put_role_policy(RoleName="exec", PolicyName="logs", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Allow", "Action": ["logs:CreateLogStream", "logs:PutLogEvents"],
                "Resource": "*"}]}))
        client = self.ecs_client()
        client.create_cluster()
        client.register_task_definition(family="whoami", taskRoleArn=ROLE,
                                        executionRoleArn=ROLE.replace("role/task", "role/exec"),
                                        containerDefinitions=[{
            "name": "app", "image": "quoravin/lambda-python3.11:1", "memory": 128,
            "entryPoint": ["python3", "-c"], "command": [WHOAMI],
            "logConfiguration": {"logDriver": "awslogs", "options": {"awslogs-group": "who"}}}])
        arns = [t["taskArn"] for t in client.run_task(taskDefinition="whoami", count=2)["tasks"]]
        self.addCleanup(lambda: [client.stop_task(task=arn) for arn in arns])
        self.wait_running(arns)
        for arn in arns:
            def printed():
                self.describe_task(arn)
                try:
                    events = aws_cli(self.server.endpoint, self.server.access_key,
                                     self.server.secret_key, "logs", "get-log-events", "--region",
                                     REGION, "--log-group-name", "who", "--log-stream-name",
                                     f"ecs/app/{task_id(arn)}")["events"]
                except CliError:  # no stream before the first line
                    return None
                return [e["message"] for e in events] or None
            self.assertEqual(poll(printed, deadline=90),
                             [f"arn:aws:sts::{ACCOUNT_ID}:assumed-role/task/{task_id(arn)}"])


if __name__ == "__main__":
    unittest.main()
