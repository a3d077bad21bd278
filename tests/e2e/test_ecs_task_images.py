"""ECS tasks whose image is an ECR image URI, in the stand-in docker with the local registry
that scripts/registry-image unpacks: the task runs the image from the local registry, pulled
through its port with the server's own login, and an image the repository lacks fails the start
as a pull."""
import os
import unittest

from ecr_standin import put_manifest
from ecs_cli import EcsCli, EcsTasks, StandinDocker, runs_of, task_id
from harness import ACCOUNT_ID, ServerTestCase, free_port, write_state
from test_ecs_tasks import answer


def ecr_uri(reference):
    return f"{ACCOUNT_ID}.dkr.ecr.us-east-1.amazonaws.com/{reference}"


class EcsTaskImagesTest(EcsCli, StandinDocker, EcsTasks, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        from test_registry_image import IMAGE, script
        unpacked = script("--docker", "/nonexistent/docker")
        if unpacked.returncode != 0:
            raise AssertionError(unpacked.stderr)
        cls.port = free_port()
        cls.server_config = {"ecr": {"registry_image": IMAGE, "registry_port": cls.port}}
        super().setUpClass()
        # The image's program: the stand-in's HTTP test image.
        write_state(os.path.join(cls.state, "images.json"), {f"localhost:{cls.port}/us-east-1/web:1": "quoravin-test/http"})

    def put_manifest(self, ecr, repository, tag):
        put_manifest(ecr, self.port, repository, tag)

    def test_ecr_images(self):
        ecr, ecs = self.server.client("ecr"), self.ecs_client()
        ecr.create_repository(repositoryName="web")
        self.put_manifest(ecr, "web", "1")
        ecs.create_cluster(clusterName="default")
        for family, tag in (("web", "1"), ("untagged", "2")):
            ecs.register_task_definition(family=family, containerDefinitions=[{
                "name": "app", "image": ecr_uri(f"web:{tag}"), "command": ["8080"], "memory": 64,
                "portMappings": [{"containerPort": 8080}]}])

        arn = ecs.run_task(taskDefinition="web")["tasks"][0]["taskArn"]
        self.addCleanup(ecs.stop_task, task=arn)
        self.wait_running([arn])
        box = self.describe_task(arn)["containers"][0]
        self.assertEqual(box["image"], ecr_uri("web:1"))
        port = box["networkBindings"][0]["hostPort"]
        self.assertEqual(answer(port), f"quoravin-ecs-{task_id(arn)}-app")
        resolved = f"localhost:{self.port}/us-east-1/web:1"
        calls = self.docker_calls()
        [_, app] = runs_of(calls, task_id(arn))
        # The engine pulls the reference the task names through the registry's port, with the
        # server's own login (the credential helper of the pull's DOCKER_CONFIG), and runs it.
        self.assertEqual(app[app.index("--pull") + 1], "never")
        self.assertEqual(app[app.index(resolved):], [resolved, "8080"])
        pulled = [c for c in calls if c[:1] == ["pull"] and c[-1].endswith("/us-east-1/web:1")]
        self.assertEqual(pulled, [["pull", "--quiet", resolved]], calls)
        self.assertFalse([c for c in calls if c[:1] == ["tag"]], calls)

        # A tag the repository does not hold: the start fails as a pull.
        failed = ecs.run_task(taskDefinition="untagged")["tasks"][0]["taskArn"]
        task = self.until_stopped(failed)
        self.assertEqual(task["stopCode"], "TaskFailedToStart")
        self.assertTrue(task["stoppedReason"].startswith("CannotPullContainerError: "),
                        task["stoppedReason"])
        self.assertIn("manifest unknown", task["stoppedReason"])
        self.assertFalse([n for n in self.standin_containers() if task_id(failed) in n])


if __name__ == "__main__":
    unittest.main()
