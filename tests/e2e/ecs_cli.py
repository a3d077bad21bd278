"""ECS calls for the end-to-end tests: `aws ecs …` through the AWS CLI, boto3's ECS client and
raw signed JSON requests, all against one test server. Mix `EcsCli` into a ServerTestCase (or
any test class with a started `server`)."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials

from ec2_cli import Ec2CliError, service_cli
from harness import BUILD_DIR, REGIONS, SOURCE_DIR, appended_lines, poll, require_engine, session, write_state

TARGET = "AmazonEC2ContainerServiceV20141113."
STANDIN = os.path.join(SOURCE_DIR, "tests", "standins", "docker.py")
RELAY = os.environ.get("QUORAVIN_ECS_RELAY") or os.path.join(os.path.abspath(BUILD_DIR),
                                                            "quoravin-ecs-relay")
RELAY_IMAGE = "quoravin/ecs-relay:1"
# What the real-engine tests run in their tasks: busybox of the function runtime image.
ENGINE_IMAGE = "quoravin/lambda-provided:1"


def ecs_cli(endpoint, access, secret, *arguments, region=REGIONS[0]):
    """`aws ecs ARGUMENTS…` as `service_cli` runs it; Ec2CliError (the CLI's refusal, parsed) on
    failure."""
    return service_cli(endpoint, access, secret, "ecs", *arguments, region=region)


def ecs_client(server, access=None, secret=None, region=REGIONS[0]):
    """A boto3 ECS client on the server's endpoint, signed as the root unless a key is given,
    with no client-side validation and no retries."""
    return session().client(
        "ecs", region_name=region, endpoint_url=server.endpoint,
        aws_access_key_id=access or server.access_key,
        aws_secret_access_key=secret or server.secret_key,
        config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                      parameter_validation=False))


def signed_json(server, body, target=None, region=REGIONS[0]):
    """(status, lower-case headers, parsed JSON reply) of one POST to "/" carrying exactly
    `body` (bytes) with `target` as X-Amz-Target (none: no header), signed for "ecs"."""
    headers = {"Content-Type": "application/x-amz-json-1.1"}
    if target is not None:
        headers["X-Amz-Target"] = target
    request = botocore.awsrequest.AWSRequest(method="POST", url=server.endpoint + "/",
                                             data=body, headers=headers)
    botocore.auth.SigV4Auth(botocore.credentials.Credentials(server.access_key,
                                                             server.secret_key),
                            "ecs", region).add_auth(request)
    prepared = request.prepare()
    status, reply_headers, reply = server.request("POST", "/", body=body,
                                                  headers=dict(prepared.headers))
    return status, reply_headers, json.loads(reply) if reply else None


class EcsCli:
    """ECS calls as the root against `self.server`."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        super().setUpClass()

    def ecs(self, *arguments, region=REGIONS[0]):
        return ecs_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments, region=region)

    def ecs_refusal(self, *arguments, region=REGIONS[0]):
        with self.assertRaises(Ec2CliError) as caught:
            self.ecs(*arguments, region=region)
        refusal = caught.exception
        self.assertIsNotNone(refusal.code, f"the server did not answer: {refusal.stderr}")
        return refusal

    def ecs_client(self, region=REGIONS[0]):
        return ecs_client(self.server, region=region)


def container_owner(data_dir):
    """The owner label value of a server's containers: the first 16 hexadecimal digits of the
    SHA-256 of its data directory's absolute path."""
    text = os.path.normpath(os.path.abspath(data_dir))
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def task_id(arn):
    return arn.rsplit("/", 1)[-1]


def engine(*arguments):
    """The completed `docker ARGUMENTS…` of the real engine's client."""
    return subprocess.run(["docker", *arguments], capture_output=True, text=True, timeout=120)


def inspected(reference):
    """The real engine's `docker inspect` of one container."""
    done = engine("inspect", reference)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return json.loads(done.stdout)[0]


def owned_containers(owner):
    """The ids of the real engine's containers, running or not, labelled with a server's owner
    value."""
    found = engine("ps", "-a", "-q", "--filter", f"label=quoravin.ecs.owner={owner}")
    if found.returncode != 0:
        raise AssertionError(found.stderr)
    return found.stdout.split()


def remove_owned(owner):
    """Removes from the real engine every container labelled with a server's owner value."""
    left = owned_containers(owner)
    if left:
        engine("rm", "-f", *left)


class EngineTasks:
    """Mix in before ServerTestCase (after EcsCli): each test needs the real engine with the
    task and relay images (skipped without them, failed under CI), and every container of the
    class's server leaves the engine at the class's end."""

    @classmethod
    def tearDownClass(cls):
        try:
            remove_owned(container_owner(cls.server.data_dir))
        finally:
            super().tearDownClass()

    def setUp(self):
        require_engine(self, ENGINE_IMAGE)
        require_engine(self, RELAY_IMAGE, "scripts/ecs-images")
        super().setUp()


class StandinDocker:
    """Mix in before ServerTestCase (after EcsCli): the class's server runs task containers in
    the stand-in docker, on a state directory of the class's own (`state`), whose relay image
    runs the built relay. Whatever the stand-in started is killed when the class ends."""

    @classmethod
    def prepare_standin(cls):
        """Makes the stand-in's state directory and sets `server_config` and `server_env` so
        that a server made from them runs its containers there."""
        if not os.access(RELAY, os.X_OK):
            raise AssertionError(f"{RELAY} is not built; run scripts/build first")
        cls.state = tempfile.mkdtemp(prefix="docker-standin-")
        write_state(os.path.join(cls.state, "settings.json"), {"relay": RELAY})
        cls.server_config = {"docker_binary": STANDIN, **(cls.server_config or {})}
        cls.server_env = {"DOCKER_STANDIN_STATE": cls.state, **(cls.server_env or {})}

    @classmethod
    def setUpClass(cls):
        cls.prepare_standin()
        try:
            super().setUpClass()
        except BaseException:
            cls.clear_standin()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.clear_standin()

    @classmethod
    def clear_standin(cls):
        subprocess.run([sys.executable, STANDIN, "prune"], timeout=60,
                       env=dict(os.environ, DOCKER_STANDIN_STATE=cls.state))
        shutil.rmtree(cls.state, ignore_errors=True)

    def docker(self, *arguments):
        """Runs the stand-in as a test's hook (`kill`, `rm -f` …); its completed process."""
        return subprocess.run([sys.executable, STANDIN, *arguments], capture_output=True,
                              text=True, timeout=60,
                              env=dict(os.environ, DOCKER_STANDIN_STATE=self.state))

    def docker_calls(self):
        """The argv of every stand-in call so far, in order."""
        calls = appended_lines.json_lines(os.path.join(self.state, "calls.jsonl"))
        return [call["argv"] for call in calls]

    def standin_containers(self):
        """{name: record} of the containers the stand-in holds now."""
        try:
            with open(os.path.join(self.state, "containers.json")) as f:
                return {record["name"]: record for record in json.load(f).values()}
        except FileNotFoundError:
            return {}


def runs_of(calls, identifier):
    """The `docker run` argv lists whose container name holds the task identifier, in order."""
    found = []
    for argv in calls:
        if argv[:1] == ["run"] and "--name" in argv:
            if identifier in argv[argv.index("--name") + 1]:
                found.append(argv)
    return found


def values_of(argv, flag):
    """Every value that follows `flag` in an argv list, in order."""
    return [argv[i + 1] for i in range(len(argv) - 1) if argv[i] == flag]


class EcsTasks:
    """Task helpers over `self.ecs_client()`."""

    def describe_task(self, arn, cluster="default"):
        return self.ecs_client().describe_tasks(cluster=cluster, tasks=[arn])["tasks"][0]

    def until_task(self, arn, check, cluster="default", deadline=30):
        """The task once `check(task)` holds, described again until then."""
        def ready():
            task = self.describe_task(arn, cluster)
            return task if check(task) else None
        return poll(ready, deadline=deadline)

    def until_stopped(self, arn, cluster="default", deadline=30):
        return self.until_task(arn, lambda t: t["lastStatus"] == "STOPPED", cluster, deadline)

    def wait_running(self, arns, cluster="default"):
        self.ecs_client().get_waiter("tasks_running").wait(
            cluster=cluster, tasks=arns, WaiterConfig={"Delay": 1, "MaxAttempts": 30})
