"""ECS task images that are not the account's ECR, in the real container engine (skipped without
one, failed under CI): the engine pulls an image it lacks as `docker run` does, on its own
configuration, from a registry of the test's own on loopback; an image tagged locally runs with
no pull reaching a registry; a pull that fails stops the task with CannotPullContainerError and
the engine's message."""
import itertools
import unittest
import urllib.request
import uuid

from ecs_cli import ENGINE_IMAGE, EcsCli, EcsTasks, EngineTasks, engine, task_id
from harness import ServerTestCase, free_port, poll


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


if __name__ == "__main__":
    unittest.main()
