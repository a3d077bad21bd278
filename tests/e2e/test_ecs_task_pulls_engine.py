"""ECS task images that are not the account's ECR, in the real container engine (skipped without
one, failed under CI): the engine pulls an image it lacks as `docker run` does, on a client
configuration of the server's own, from a registry of the test's own on loopback; an image
tagged locally runs with no pull reaching a registry; a pull that fails stops the task with
CannotPullContainerError and the engine's message. From a registry that wants a login, the pull
is anonymous, never with the logins of the server's user, unless the container definition names
repositoryCredentials: a Secrets Manager secret that the execution role may read, decided with
the secret's policy, whose login the pull then presents."""
import ctypes
import ctypes.util
import itertools
import json
import os
import secrets
import shutil
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request
import uuid

from ecs_cli import ENGINE_IMAGE, EcsCli, EcsTasks, EngineTasks, engine, task_id
from harness import ACCOUNT_ID, ServerTestCase, free_port, poll, require_loopback_registries
from test_authorization import iam_settings
from test_workload_sessions import ECS_TRUST


def must(done):
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return done.stdout.strip()


class EcsTaskPullsEngineTest(EcsCli, EngineTasks, EcsTasks, ServerTestCase):

    def setUp(self):
        super().setUp()
        self.mark = uuid.uuid4().hex[:12]
        self.families = itertools.count()
        self.ecs_client().create_cluster(clusterName="default")

    def image(self, name):
        """A tag of the engine image under `name`, which the test removes at its end."""
        must(engine("tag", ENGINE_IMAGE, name))
        self.addCleanup(engine, "rmi", "-f", name)
        return name

    def loopback_registry(self):
        """The address of a registry container of the test's own on 127.0.0.1, gone at its end."""
        port = free_port()
        container = must(engine(
            "run", "-d", "--rm", "--name", f"quoravin-test-registry-{self.mark}",
            "-e", "REGISTRY_HTTP_ADDR=0.0.0.0:5000", "-p", f"127.0.0.1:{port}:5000",
            "quoravin/registry:2.8"))
        self.addCleanup(engine, "rm", "-f", container)
        address = f"127.0.0.1:{port}"

        def answers():
            try:
                with urllib.request.urlopen(f"http://{address}/v2/", timeout=5) as reply:
                    return reply.status == 200
            except OSError:
                return False
        poll(answers, deadline=30)
        return address

    def run_image(self, image):
        client = self.ecs_client()
        family = f"pulls-{self.mark}-{next(self.families)}"
        client.register_task_definition(family=family, containerDefinitions=[{
            "name": "app", "image": image, "memory": 64, "entryPoint": ["/bin/busybox"],
            "command": ["sleep", "300"]}])
        arn = client.run_task(taskDefinition=family)["tasks"][0]["taskArn"]
        self.addCleanup(lambda: client.stop_task(task=arn))
        return arn

    def test_images_beyond_the_accounts_ecr(self):
        registry = self.loopback_registry()
        # Pushed to the loopback registry, then gone from the engine: only a pull brings it back.
        pushed = self.image(f"{registry}/pulled/app-{self.mark}:1")
        must(engine("push", "--quiet", pushed))
        must(engine("rmi", pushed))
        # Named on a port nothing listens on: any pull of it would fail.
        local = self.image(f"127.0.0.1:1/local/app-{self.mark}:1")
        running = {"pulled": pushed, "tagged locally": local}
        for label, image in running.items():
            with self.subTest(label):
                arn = self.run_image(image)
                self.wait_running([arn])
                box = self.describe_task(arn)["containers"][0]
                self.assertEqual((box["lastStatus"], box["image"]), ("RUNNING", image))
                self.assertEqual(must(engine("inspect", "--format", "{{.Config.Image}}",
                                             box["runtimeId"])), image)

        failing = {
            "manifest unknown": (f"{registry}/none/such-{self.mark}:1", "manifest unknown"),
            "no registry": ("127.0.0.1:1/none/such:1", "connection refused"),
        }
        for label, (image, message) in failing.items():
            with self.subTest(label):
                arn = self.run_image(image)
                task = self.until_stopped(arn, deadline=60)
                reason = task["stoppedReason"]
                self.assertEqual(task["stopCode"], "TaskFailedToStart")
                self.assertTrue(reason.startswith("CannotPullContainerError: docker: "), reason)
                self.assertIn(message, reason)
                self.assertEqual(task["containers"][0]["reason"], reason)
                self.assertFalse([c for c in must(engine(
                    "ps", "-a", "--format", "{{.Names}}")).split() if task_id(arn) in c])


def bcrypt_hash(password):
    """`password` hashed as the registry's htpasswd file takes it (bcrypt), by the C library."""
    library = ctypes.CDLL(ctypes.util.find_library("crypt") or "libcrypt.so.1")
    library.crypt_gensalt.restype = ctypes.c_char_p
    library.crypt_gensalt.argtypes = [ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p,
                                      ctypes.c_int]
    library.crypt.restype = ctypes.c_char_p
    library.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    return library.crypt(password.encode(), library.crypt_gensalt(b"$2b$", 10, None, 0)).decode()


class EcsTaskRegistryLoginsEngineTest(EcsCli, EngineTasks, EcsTasks, ServerTestCase):
    """Under enforcement "all", with the server's user logged in to the test's registry (the
    DOCKER_CONFIG the server starts with holds the login)."""
    server_config = {"iam": iam_settings("all")}

    @classmethod
    def setUpClass(cls):
        cls.operator = tempfile.mkdtemp(prefix="operator-docker-")
        cls.addClassCleanup(shutil.rmtree, cls.operator, True)
        cls.server_env = {"DOCKER_CONFIG": cls.operator}
        super().setUpClass()

    def setUp(self):
        super().setUp()
        require_loopback_registries(self)
        self.mark = uuid.uuid4().hex[:12]
        self.families = itertools.count()
        self.ecs_client().create_cluster(clusterName="default")

    def login_registry(self, user, password):
        """The address of a registry of the test's own on 127.0.0.1 that takes only `user` with
        `password`, gone at the test's end."""
        folder = tempfile.mkdtemp(prefix="registry-auth-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "htpasswd"), "w") as out:
            out.write(f"{user}:{bcrypt_hash(password)}\n")
        port = free_port()
        address = f"127.0.0.1:{port}"
        container = must(engine(
            "run", "-d", "--rm", "--name", f"quoravin-test-registry-{self.mark}",
            "--network", "host", "-v", f"{folder}:/auth:ro", "-e", f"REGISTRY_HTTP_ADDR={address}",
            "-e", "REGISTRY_AUTH=htpasswd", "-e", "REGISTRY_AUTH_HTPASSWD_REALM=quoravin-test",
            "-e", "REGISTRY_AUTH_HTPASSWD_PATH=/auth/htpasswd", "quoravin/registry:2.8"))
        self.addCleanup(engine, "rm", "-f", container)

        def refuses_strangers():
            try:
                urllib.request.urlopen(f"http://{address}/v2/", timeout=5).close()
            except urllib.error.HTTPError as error:
                return error.code == 401
            except OSError:
                return False
            return False
        poll(refuses_strangers, deadline=30)
        return address

    def run_private(self, image, parameter=None, role=None):
        """The STOPPED or RUNNING task of `image` whose definition names `parameter` as its
        repositoryCredentials and `role` as its execution role (each when given)."""
        client = self.ecs_client()
        family = f"logins-{self.mark}-{next(self.families)}"
        container = {"name": "app", "image": image, "memory": 64,
                     "entryPoint": ["/bin/busybox"], "command": ["sleep", "300"]}
        if parameter:
            container["repositoryCredentials"] = {"credentialsParameter": parameter}
        extra = {"executionRoleArn": f"arn:aws:iam::{ACCOUNT_ID}:role/{role}"} if role else {}
        client.register_task_definition(family=family, containerDefinitions=[container], **extra)
        arn = client.run_task(taskDefinition=family)["tasks"][0]["taskArn"]
        self.addCleanup(lambda: client.stop_task(task=arn))
        return self.until_task(arn, lambda t: t["lastStatus"] in ("RUNNING", "STOPPED"),
                               deadline=60)

    def test_a_private_registry_takes_only_the_definitions_login(self):
        user, password = "reader", "pw-" + secrets.token_hex(16)
        registry = self.login_registry(user, password)
        # The server's user is logged in to it: what it pushes there, the engine then lacks.
        must(subprocess.run(["docker", "--config", self.operator, "login", "--username", user,
                             "--password-stdin", registry], input=password, capture_output=True,
                            text=True, timeout=120))
        image = f"{registry}/private/app-{self.mark}:1"
        must(engine("tag", ENGINE_IMAGE, image))
        self.addCleanup(engine, "rmi", "-f", image)
        must(engine("--config", self.operator, "push", "--quiet", image))
        must(engine("rmi", image))

        iam = self.server.client("iam")
        iam.create_role(RoleName="exec-reads", AssumeRolePolicyDocument=json.dumps(ECS_TRUST))
        iam.put_role_policy(RoleName="exec-reads", PolicyName="reads", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Allow", "Action": "secretsmanager:GetSecretValue",
                "Resource": "*"}]}))
        iam.create_role(RoleName="exec-none", AssumeRolePolicyDocument=json.dumps(ECS_TRUST))
        manager = self.server.client("secretsmanager")
        login = manager.create_secret(Name="registry-login", SecretString=json.dumps(
            {"username": user, "password": password}))["ARN"]
        manager.create_secret(Name="registry-wrong", SecretString=json.dumps(
            {"username": user, "password": "not-" + password}))
        manager.create_secret(Name="registry-guarded", SecretString=json.dumps(
            {"username": user, "password": password}))
        manager.put_resource_policy(SecretId="registry-guarded", ResourcePolicy=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Deny", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:role/exec-reads"},
                "Action": "secretsmanager:GetSecretValue", "Resource": "*"}]}))

        unreadable = ("ResourceInitializationError: unable to pull secrets or registry auth: "
                      "execution resource retrieval failed: unable to retrieve secret from asm: "
                      "service call has been retried 1 time(s): AccessDeniedException: User: "
                      f"arn:aws:iam::{ACCOUNT_ID}:role/")
        refused = {
            # Anonymous: the login of the server's user is not the task's.
            "no credentials": (None, None, "CannotPullContainerError: ",
                               "no basic auth credentials"),
            "a role that may not read the secret": ("registry-login", "exec-none",
                                                    unreadable + "exec-none", login),
            "the secret's policy denies the role": ("registry-guarded", "exec-reads",
                                                    unreadable + "exec-reads", "registry-guarded"),
            # The definition's login, not the server's user's, is presented.
            "a wrong login": ("registry-wrong", "exec-reads", "CannotPullContainerError: ",
                              "unauthorized"),
        }
        for label, (parameter, role, lead, told) in refused.items():
            with self.subTest(label):
                task = self.run_private(image, parameter, role)
                self.assertEqual((task["lastStatus"], task.get("stopCode")),
                                 ("STOPPED", "TaskFailedToStart"))
                reason = task["stoppedReason"]
                self.assertTrue(reason.startswith(lead), reason)
                self.assertIn(told, reason)
                self.assertEqual(engine("image", "inspect", image).returncode, 1)
        # By name and by ARN, the role that may read the secret pulls with its login.
        for parameter in ("registry-login", login):
            with self.subTest(parameter):
                task = self.run_private(image, parameter, "exec-reads")
                self.assertEqual(task["lastStatus"], "RUNNING", task.get("stoppedReason"))
                box = task["containers"][0]
                self.assertEqual(must(engine("inspect", "--format", "{{.Config.Image}}",
                                             box["runtimeId"])), image)
                self.ecs_client().stop_task(task=task["taskArn"])
                self.until_stopped(task["taskArn"], deadline=60)
                must(engine("rmi", "-f", image))
        # The password is on no command line and in no log of the server's.
        self.assertNotIn(password, self.server.output())


if __name__ == "__main__":
    unittest.main()
