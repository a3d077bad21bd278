"""Under enforcement "all", in the real engine with the real registry: what a workload pulls and
where its output goes is decided by IAM. An ECS task pulls an ECR image (named by its ECR image
URI or by its repository URI in the local registry) only when its execution role may read the
repository, or, for a definition without an execution role, when the caller who ran it may, and
always through the registry's port; its awslogs output is written only when that role may write
the stream; a function's image must be readable by the caller who sets it; and the audit group
that the server's own delivery writes refuses every other writer, through the Logs API and
through a task's awslogs alike."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import uuid

import botocore.config

from harness import (ACCOUNT_ID, Server, error_of, free_port, poll, registry_container,
                     require_engine, require_loopback_registries, session)
from test_lambda_functions import iam_settings
from test_workload_sessions import ECS_TRUST

REGION = "us-east-1"
SECRET = "the-secret-" + uuid.uuid4().hex
GROUP = "/team/narrow"
AUDIT = f"/oak-lane/audit/{ACCOUNT_ID}"
BASE = "quoravin/lambda-provided:1"


def ecr_uri(reference):
    return f"{ACCOUNT_ID}.dkr.ecr.{REGION}.amazonaws.com/{reference}"


def repository(name):
    return f"arn:aws:ecr:{REGION}:{ACCOUNT_ID}:repository/{name}"


def role_arn(name):
    return f"arn:aws:iam::{ACCOUNT_ID}:role/{name}"


def allow(*statements):
    return json.dumps({"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Action": actions, "Resource": resource}
        for actions, resource in statements]})


PULL = (["ecr:BatchGetImage", "ecr:GetDownloadUrlForLayer"],
        [repository("secret"), repository("open")])
WRITE = (["logs:CreateLogStream", "logs:PutLogEvents"],
         f"arn:aws:logs:{REGION}:{ACCOUNT_ID}:log-group:{GROUP}:*")
# The narrow user: ECS and Lambda, roles to pass, her own log group, and the repository "open"
# only; the root's repository "secret" is not hers to read.
USER = allow((["ecs:*", "lambda:*", "iam:PassRole"], "*"), (["logs:*"], [
    f"arn:aws:logs:{REGION}:{ACCOUNT_ID}:log-group:{GROUP}",
    f"arn:aws:logs:{REGION}:{ACCOUNT_ID}:log-group:{GROUP}:*"]),
    (["ecr:BatchGetImage", "ecr:GetDownloadUrlForLayer"], repository("open")))
# Execution roles by name: their policy, none for a role without any.
ROLES = {"exec-logs": allow(WRITE), "exec-pull": allow(PULL), "exec-both": allow(PULL, WRITE),
         "exec-all-logs": allow(PULL, (["logs:*"], "*"))}


class ClassGate:
    """What require_engine asks of a test, for a class's set-up."""

    @staticmethod
    def fail(reason):
        raise AssertionError(reason)

    @staticmethod
    def skipTest(reason):
        raise unittest.SkipTest(reason)


class WorkloadImageAccessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from ecs_cli import RELAY_IMAGE
        require_engine(ClassGate, BASE)
        require_engine(ClassGate, RELAY_IMAGE, "scripts/ecs-images")
        require_loopback_registries(ClassGate)
        cls.port = free_port()
        cls.server = Server(config={"iam": iam_settings("all"),
                                    "ecr": {"registry_image": "quoravin/registry:2.8",
                                            "registry_port": cls.port}})
        cls.registry = f"localhost:{cls.port}"
        cls.container = registry_container(cls.server.data_dir)
        cls.server.start()
        try:
            cls.prepare()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        from ecs_cli import container_owner
        try:
            owner = f"label=quoravin.ecs.owner={container_owner(cls.server.data_dir)}"
            left = cls.docker("ps", "-a", "-q", "--filter", owner).stdout.split()
            if left:
                cls.docker("rm", "-f", *left)
        finally:
            cls.server.close()
            cls.docker("rm", "-f", "-v", cls.container)
            cls.docker("volume", "rm", "-f", cls.container + "-data")
            for name in ("secret", "open", "guarded"):
                cls.docker("rmi", "-f", f"{cls.registry}/{REGION}/{name}:latest")
            if getattr(cls, "config_dir", None):
                shutil.rmtree(cls.config_dir, True)

    @classmethod
    def docker(cls, *arguments, **options):
        return subprocess.run(["docker", *arguments], capture_output=True, text=True,
                              timeout=240, **options)

    @classmethod
    def checked(cls, *arguments, **options):
        done = cls.docker(*arguments, **options)
        if done.returncode != 0:
            raise AssertionError(f"docker {' '.join(arguments)}: {done.stderr}")
        return done

    @classmethod
    def prepare(cls):
        """The root pushes an image holding /secret.txt to "secret", "open" and "guarded" (the
        engine keeps none), and makes the narrow user and the execution roles."""
        root = cls.server
        ecr = root.client("ecr")
        password = ecr.get_authorization_token()["authorizationData"][0]["authorizationToken"]
        password = base64.b64decode(password).decode().split(":", 1)[1]
        cls.config_dir = tempfile.mkdtemp(prefix="docker-config-")
        cls.checked("--config", cls.config_dir, "login", "--username", "AWS", "--password-stdin",
                    cls.registry, input=password)
        build = f"quoravin-image-access-{cls.port}"
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "secret.txt")
            with open(path, "w") as out:
                out.write(SECRET + "\n")
            cls.checked("create", "--name", build, BASE)
            try:
                cls.checked("cp", path, f"{build}:/secret.txt")
                for name in ("secret", "open", "guarded"):
                    ecr.create_repository(repositoryName=name)
                    reference = f"{cls.registry}/{REGION}/{name}:latest"
                    cls.checked("commit", build, reference)
                    cls.checked("--config", cls.config_dir, "push", reference)
                    cls.checked("rmi", reference)
            finally:
                cls.docker("rm", "-f", "-v", build)
        iam = root.client("iam")
        iam.create_user(UserName="narrow")
        iam.put_user_policy(UserName="narrow", PolicyName="narrow", PolicyDocument=USER)
        keys = iam.create_access_key(UserName="narrow")["AccessKey"]
        cls.keys = (keys["AccessKeyId"], keys["SecretAccessKey"])
        for name, policy in ROLES.items():
            iam.create_role(RoleName=name, AssumeRolePolicyDocument=json.dumps(ECS_TRUST))
            iam.put_role_policy(RoleName=name, PolicyName="exec", PolicyDocument=policy)
        iam.create_role(RoleName="exec-none", AssumeRolePolicyDocument=json.dumps(ECS_TRUST))
        root.client("logs").create_log_group(logGroupName=GROUP)
        root.client("ecs").create_cluster(clusterName="default")

    def narrow(self, service, keys=None):
        keys = keys or self.keys
        return session().client(
            service, region_name=REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=keys[0], aws_secret_access_key=keys[1],
            config=botocore.config.Config(retries={"max_attempts": 1}, read_timeout=120))

    def pulled(self, name):
        return self.docker("image", "inspect", f"{self.registry}/{REGION}/{name}:latest")\
            .returncode == 0

    def run_task(self, family, containers, role=None, keys=None):
        """Runs the narrow user's (or the keys') task of `containers` ((name, image, log group)
        each, printing the secret file and a line naming the container) and returns it once
        STOPPED."""
        ecs = self.narrow("ecs", keys)
        definitions = [{
            "name": name, "image": image, "memory": 64, "entryPoint": ["/bin/busybox"],
            "command": ["sh", "-c", f"cat /secret.txt; echo {family}-{name}-done"],
            "logConfiguration": {"logDriver": "awslogs", "options": {
                "awslogs-group": group, "awslogs-region": REGION,
                "awslogs-stream-prefix": family}}} for name, image, group in containers]
        extra = {"executionRoleArn": role_arn(role)} if role else {}
        ecs.register_task_definition(family=family, containerDefinitions=definitions, **extra)
        arn = ecs.run_task(taskDefinition=family)["tasks"][0]["taskArn"]

        def stopped():
            [task] = ecs.describe_tasks(tasks=[arn])["tasks"]
            return task if task["lastStatus"] == "STOPPED" else None
        return poll(stopped, deadline=180, interval=0.5)

    def run_plain(self, ecs, family, image, launch_type=None):
        """Runs `ecs`'s task of `image` printing a line, with no execution role and no log
        configuration, and returns it once STOPPED."""
        ecs.register_task_definition(family=family, containerDefinitions=[{
            "name": "app", "image": image, "memory": 64, "entryPoint": ["/bin/busybox"],
            "command": ["echo", f"{family}-ran"]}])
        launch = {"launchType": launch_type} if launch_type else {}
        arn = ecs.run_task(taskDefinition=family, **launch)["tasks"][0]["taskArn"]

        def stopped():
            [task] = ecs.describe_tasks(tasks=[arn])["tasks"]
            return task if task["lastStatus"] == "STOPPED" else None
        return poll(stopped, deadline=180, interval=0.5)

    def messages(self, group, prefix=None):
        """Every message of the group's streams (of the prefix), read as the root."""
        logs = self.server.client("logs")
        try:
            streams = logs.describe_log_streams(logGroupName=group)["logStreams"]
        except logs.exceptions.ResourceNotFoundException:
            return []
        found = []
        for stream in streams:
            name = stream["logStreamName"]
            if prefix and not name.startswith(prefix):
                continue
            found += [e["message"] for e in logs.get_log_events(
                logGroupName=group, logStreamName=name, startFromHead=True)["events"]]
        return found

    def test_a_task_pulls_an_ecr_image_only_with_its_execution_roles_rights(self):
        # The user herself may not read the repository.
        code, _, _ = error_of(lambda: self.narrow("ecr").batch_get_image(
            repositoryName="secret", imageIds=[{"imageTag": "latest"}]))
        self.assertEqual(code, "AccessDeniedException")
        cases = [  # family, execution role, the stop reason's telling text
            ("no-role", None, "no basic auth credentials"),
            ("logs-only", "exec-logs", "403 Forbidden"),
        ]
        # The image as an ECR image URI names it, and as the repository's own URI (where it was
        # pushed): the role's rights decide both alike.
        forms = [("uri", ecr_uri("secret:latest")),
                 ("local", f"{self.registry}/{REGION}/secret:latest")]
        for form, image in forms:
            for case, role, telling in cases:
                family = f"{form}-{case}"
                with self.subTest(family):
                    task = self.run_task(family, [("app", image, GROUP)], role)
                    self.assertEqual(task["stopCode"], "TaskFailedToStart", task)
                    reason = task["stoppedReason"]
                    self.assertTrue(reason.startswith("CannotPullContainerError: "), reason)
                    self.assertIn(telling, reason)
                    self.assertEqual(task["containers"][0]["reason"], reason)
                    self.assertNotIn("exitCode", task["containers"][0])
                    self.assertFalse(self.pulled("secret"))
                    self.assertFalse([m for m in self.messages(GROUP, family) if SECRET in m])

        # With the rights to pull and to write, the task pulls the image, runs it and logs what
        # it read, in either form.
        for form, image in forms:
            family = f"granted-{form}"
            with self.subTest(family):
                self.docker("rmi", "-f", f"{self.registry}/{REGION}/secret:latest")
                task = self.run_task(family, [("app", image, GROUP)], "exec-both")
                self.assertEqual(task["containers"][0].get("exitCode"), 0, task)
                self.assertTrue(self.pulled("secret"))
                lines = poll(lambda: self.messages(GROUP, family), deadline=60)
                self.assertEqual("\n".join(lines).split("\n"), [SECRET, f"{family}-app-done"])

    def test_a_definition_without_an_execution_role_pulls_as_the_caller_may(self):
        # The root pushes her own image with `docker push` to the repositoryUri ECR gives.
        ecr = self.server.client("ecr")
        uri = ecr.create_repository(repositoryName="peer/app")["repository"]["repositoryUri"]
        self.assertEqual(uri, f"{self.registry}/{REGION}/peer/app")
        self.addCleanup(self.docker, "rmi", "-f", f"{uri}:v1")
        self.checked("tag", BASE, f"{uri}:v1")
        self.checked("--config", self.config_dir, "push", f"{uri}:v1")
        [detail] = ecr.describe_images(repositoryName="peer/app")["imageDetails"]
        digest = detail["imageDigest"]
        self.addCleanup(self.docker, "rmi", "-f", f"{uri}@{digest}")
        host = f"{ACCOUNT_ID}.dkr.ecr.{REGION}.amazonaws.com"
        # Every form that names the repository, each pulled anew through the registry's port
        # (the engine keeps it under the repository URI only).
        forms = [("repository-uri", f"{uri}:v1", f"{uri}:v1", None),
                 ("loopback-address", f"127.0.0.1:{self.port}/{REGION}/peer/app:v1", f"{uri}:v1",
                  "FARGATE"),
                 ("ecr-uri", f"{host}/peer/app:v1", f"{uri}:v1", "EC2"),
                 ("ecr-host-port-digest", f"{host}:443/peer/app@{digest}", f"{uri}@{digest}",
                  None),
                 ("repository-uri-digest", f"{uri}@{digest}", f"{uri}@{digest}", None)]
        root = self.server.client("ecs")
        for family, image, pulled, launch_type in forms:
            with self.subTest(family):
                self.docker("rmi", "-f", f"{uri}:v1", f"{uri}@{digest}")
                task = self.run_plain(root, family, image, launch_type)
                self.assertNotEqual(task.get("stopCode"), "TaskFailedToStart", task)
                self.assertEqual(task["containers"][0].get("exitCode"), 0, task)
                self.assertEqual(task["containers"][0]["image"], image)
                self.assertEqual(self.docker("image", "inspect", pulled).returncode, 0, pulled)

        # A service's tasks pull as the caller who created it.
        self.docker("rmi", "-f", f"{uri}:v1")
        root.create_service(serviceName="peer", taskDefinition="repository-uri", desiredCount=1)
        self.addCleanup(root.delete_service, service="peer", force=True)

        def ran():
            arns = root.list_tasks(serviceName="peer", desiredStatus="STOPPED")["taskArns"]
            tasks = root.describe_tasks(tasks=arns)["tasks"] if arns else []
            return [t for t in tasks if t["lastStatus"] == "STOPPED"] or None
        [task, *_] = poll(ran, deadline=120, interval=1)
        self.assertEqual(task["containers"][0].get("exitCode"), 0, task)

        # The narrow user runs a definition without a role of the repository she may read, and
        # not of the one she may not.
        narrow = self.narrow("ecs")
        task = self.run_plain(narrow, "narrow-open", f"{self.registry}/{REGION}/open:latest")
        self.assertEqual(task["containers"][0].get("exitCode"), 0, task)
        task = self.run_plain(narrow, "narrow-secret", f"{self.registry}/{REGION}/secret:latest")
        self.assertEqual(task["stopCode"], "TaskFailedToStart", task)
        self.assertIn("no basic auth credentials", task["stoppedReason"])
        self.assertFalse(self.pulled("secret"))

    def test_awslogs_writes_only_with_the_execution_roles_rights(self):
        cases = [  # family, image, execution role, the stop reason's telling text
            ("unlogged", BASE, None, "execution role to support log driver awslogs"),
            ("pull-only", ecr_uri("open:latest"), "exec-pull", "logs:CreateLogStream"),
            ("empty-role", BASE, "exec-none", "logs:CreateLogStream"),
        ]
        for family, image, role, telling in cases:
            with self.subTest(family):
                task = self.run_task(family, [("app", image, GROUP)], role)
                self.assertEqual(task["stopCode"], "TaskFailedToStart", task)
                reason = task["stoppedReason"]
                self.assertTrue(reason.startswith(
                    "ResourceInitializationError: failed to validate logger args: "), reason)
                self.assertIn(telling, reason)
                self.assertEqual(self.messages(GROUP, family), [])

    def test_the_audit_group_refuses_every_other_writer(self):
        forged = json.dumps({"eventSource": "s3.amazonaws.com", "eventName": "DeleteBucket",
                             "userIdentity": {"type": "Root"}, "marker": uuid.uuid4().hex})
        logs = self.server.client("logs")
        # The root's own calls of the API, each refused with the group left as it was.
        poll(lambda: self.messages(AUDIT), deadline=60)
        before = logs.describe_log_groups(logGroupNamePrefix=AUDIT)["logGroups"]
        calls = [
            ("CreateLogGroup", lambda: logs.create_log_group(logGroupName=AUDIT)),
            ("CreateLogStream", lambda: logs.create_log_stream(logGroupName=AUDIT,
                                                               logStreamName="forged")),
            ("PutLogEvents", lambda: logs.put_log_events(
                logGroupName=AUDIT, logStreamName=self.audit_stream(),
                logEvents=[{"timestamp": 1, "message": forged}])),
            ("PutRetentionPolicy", lambda: logs.put_retention_policy(logGroupName=AUDIT,
                                                                     retentionInDays=1)),
            ("DeleteLogStream", lambda: logs.delete_log_stream(
                logGroupName=AUDIT, logStreamName=self.audit_stream())),
            ("DeleteLogGroup", lambda: logs.delete_log_group(logGroupName=AUDIT)),
        ]
        for name, call in calls:
            with self.subTest(name):
                code, message, _ = error_of(call)
                self.assertEqual(code, "AccessDeniedException", message)
        after = logs.describe_log_groups(logGroupNamePrefix=AUDIT)["logGroups"]
        self.assertEqual([(g["logGroupName"], g.get("retentionInDays")) for g in after],
                         [(g["logGroupName"], g.get("retentionInDays")) for g in before])

        # A task whose role may write any group: its line reaches her group, never the audit one.
        task = self.run_task("forger", [("audit", ecr_uri("open:latest"), AUDIT),
                                        ("own", ecr_uri("open:latest"), GROUP)],
                             "exec-all-logs")
        self.assertNotEqual(task["stopCode"], "TaskFailedToStart", task)
        poll(lambda: [m for m in self.messages(GROUP, "forger") if "forger-own-done" in m],
             deadline=60)
        self.assertFalse([m for m in self.messages(AUDIT) if "forger-" in m or SECRET in m])
        self.assertFalse([s for s in logs.describe_log_streams(logGroupName=AUDIT)["logStreams"]
                          if s["logStreamName"].startswith("forger")])

    def audit_stream(self):
        streams = self.server.client("logs").describe_log_streams(logGroupName=AUDIT)
        return streams["logStreams"][0]["logStreamName"]

    def test_a_repository_policy_denying_her_holds_for_her_workloads(self):
        # The root's repository policy refuses ECR to everyone but the root.
        root = f"arn:aws:iam::{ACCOUNT_ID}:root"
        self.server.client("ecr").set_repository_policy(
            repositoryName="guarded", policyText=json.dumps({
                "Version": "2012-10-17", "Statement": [{
                    "Sid": "root-only", "Effect": "Deny", "Principal": "*", "Action": "ecr:*",
                    "Condition": {"StringNotEquals": {"aws:PrincipalArn": root}}}]}))
        # Eve may use ECR at large in IAM, as may her execution role.
        iam = self.server.client("iam")
        iam.create_user(UserName="eve")
        iam.put_user_policy(UserName="eve", PolicyName="eve", PolicyDocument=allow(
            (["ecs:*", "lambda:*", "iam:PassRole", "ecr:*"], "*"), WRITE))
        keys = iam.create_access_key(UserName="eve")["AccessKey"]
        eve = (keys["AccessKeyId"], keys["SecretAccessKey"])
        iam.create_role(RoleName="exec-ecr-all", AssumeRolePolicyDocument=json.dumps(ECS_TRUST))
        iam.put_role_policy(RoleName="exec-ecr-all", PolicyName="exec",
                            PolicyDocument=allow((["ecr:*"], "*"), WRITE))
        code, _, _ = error_of(lambda: self.narrow("ecr", eve).batch_get_image(
            repositoryName="guarded", imageIds=[{"imageTag": "latest"}]))
        self.assertEqual(code, "AccessDeniedException")

        # Her task, pulling as its execution role, is refused as she is: nothing is pulled and
        # the secret file reaches no log.
        self.docker("rmi", "-f", f"{self.registry}/{REGION}/guarded:latest")
        task = self.run_task("eve-guarded", [("app", ecr_uri("guarded:latest"), GROUP)],
                             "exec-ecr-all", keys=eve)
        self.assertEqual(task["stopCode"], "TaskFailedToStart", task)
        self.assertIn("403 Forbidden", task["stoppedReason"])
        self.assertFalse(self.pulled("guarded"))
        self.assertFalse([m for m in self.messages(GROUP, "eve-guarded") if SECRET in m])
        # So is her function of the same image.
        lam = self.narrow("lambda", eve)
        code, message, status = error_of(lambda: lam.create_function(
            FunctionName="eve-guarded", Role=role_arn("exec-none"), PackageType="Image",
            Code={"ImageUri": ecr_uri("guarded:latest")}))
        self.assertEqual((code, status), ("AccessDeniedException", 403))
        self.assertIn("ecr:BatchGetImage", message)
        self.assertIn(repository("guarded"), message)
        code, _, _ = error_of(lambda: lam.get_function(FunctionName="eve-guarded"))
        self.assertEqual(code, "ResourceNotFoundException")

        # The same role pulls a repository whose policy does not refuse it.
        task = self.run_task("eve-open", [("app", ecr_uri("open:latest"), GROUP)],
                             "exec-ecr-all", keys=eve)
        self.assertEqual(task["containers"][0].get("exitCode"), 0, task)

    def test_a_function_takes_only_an_image_its_caller_may_read(self):
        lam = self.narrow("lambda")
        role = role_arn("exec-none")
        # By its ECR URI, and on the repository URI as it was pushed.
        for prefix, uri in (("", ecr_uri), ("pushed-", lambda r: f"{self.registry}/{REGION}/{r}")):
            with self.subTest(image=uri("secret:latest")):
                code, message, status = error_of(lambda: lam.create_function(
                    FunctionName=prefix + "secret", Role=role, PackageType="Image",
                    Code={"ImageUri": uri("secret:latest")}))
                self.assertEqual((code, status), ("AccessDeniedException", 403))
                self.assertIn("ecr:BatchGetImage", message)
                self.assertIn(repository("secret"), message)
                self.assertIn(":user/narrow", message)
                code, _, _ = error_of(lambda: lam.get_function(FunctionName=prefix + "secret"))
                self.assertEqual(code, "ResourceNotFoundException")

                # An image she may read is taken; changing it to the secret one is refused.
                lam.create_function(FunctionName=prefix + "open", Role=role, PackageType="Image",
                                    Code={"ImageUri": uri("open:latest")})
                self.addCleanup(lambda name=prefix + "open": lam.delete_function(FunctionName=name))
                kept = lam.get_function(FunctionName=prefix + "open")["Code"]["ResolvedImageUri"]
                code, message, status = error_of(lambda: lam.update_function_code(
                    FunctionName=prefix + "open", ImageUri=uri("secret:latest")))
                self.assertEqual((code, status), ("AccessDeniedException", 403))
                self.assertIn("ecr:BatchGetImage", message)
                self.assertEqual(
                    lam.get_function(FunctionName=prefix + "open")["Code"]["ResolvedImageUri"], kept)


if __name__ == "__main__":
    unittest.main()
