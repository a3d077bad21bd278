"""ECS task requests refused through the AWS CLI v1 and boto3, each leaving no task and running
nothing; DescribeTasks of a task that does not exist; and a relay image the engine lacks, which
fails the task's start."""
import json
import unittest

from ecs_cli import EcsCli, EcsTasks, StandinDocker
from harness import ACCOUNT_ID, REGIONS, ServerTestCase

CONTAINERS = '[{"name":"app","image":"quoravin-test/sleep","memory":64}]'


def padded(characters):
    """Overrides of the container "app" whose compact JSON text is `characters` long."""
    overrides = {"containerOverrides": [{"name": "app", "environment": [
        {"name": "PAD", "value": ""}]}]}
    pad = characters - len(json.dumps(overrides, separators=(",", ":")))
    overrides["containerOverrides"][0]["environment"][0]["value"] = "x" * pad
    return json.dumps(overrides, separators=(",", ":"))


class EcsTaskRefusalsTest(EcsCli, StandinDocker, EcsTasks, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        client = cls.server.client("ecs")
        client.create_cluster(clusterName="demo")
        for _ in range(2):
            client.register_task_definition(family="web",
                                            containerDefinitions=json.loads(CONTAINERS))
        client.deregister_task_definition(taskDefinition="web:1")
        client.register_task_definition(family="gone", containerDefinitions=json.loads(CONTAINERS))
        client.deregister_task_definition(taskDefinition="gone:1")

    def runs(self):
        return [argv for argv in self.docker_calls() if argv[:1] == ["run"]]

    def test_bad_requests_record_nothing(self):
        override = json.dumps({"containerOverrides": [{"name": "App", "command": ["x"]}]})
        cases = [
            ("count 11", ("--cluster", "demo", "--task-definition", "web", "--count", "11"),
             "InvalidParameterException", "count must be between 1 and 10."),
            ("count 0", ("--cluster", "demo", "--task-definition", "web", "--count", "0"),
             "InvalidParameterException", "count must be between 1 and 10."),
            ("inactive revision", ("--cluster", "demo", "--task-definition", "web:1"),
             "ClientException", "TaskDefinition is inactive."),
            ("unknown family", ("--cluster", "demo", "--task-definition", "nope"),
             "ClientException", "TaskDefinition not found."),
            ("no active revision", ("--cluster", "demo", "--task-definition", "gone"),
             "ClientException", "TaskDefinition not found."),
            ("override of another container", ("--cluster", "demo", "--task-definition", "web",
                                               "--overrides", override),
             "InvalidParameterException",
             "Override for container named App is not a container in the TaskDefinition."),
            # ECS counts the overrides' JSON text, its punctuation included: 8,193 characters.
            ("overrides past 8,192 characters",
             ("--cluster", "demo", "--task-definition", "web", "--overrides", padded(8193)),
             "InvalidParameterException", "Container Overrides length must be at most 8192"),
            # The cluster is resolved first, before the count.
            ("unknown cluster", ("--cluster", "nope", "--task-definition", "web", "--count", "0"),
             "ClusterNotFoundException", "Cluster not found."),
        ]
        for label, arguments, code, message in cases:
            with self.subTest(label):
                refusal = self.ecs_refusal("run-task", *arguments)
                self.assertEqual((refusal.code, refusal.message), (code, message))
        client = self.ecs_client()
        for status in ("RUNNING", "STOPPED"):
            listed = client.list_tasks(cluster="demo", desiredStatus=status)["taskArns"]
            self.assertEqual(listed, [], status)
        self.assertEqual(self.runs(), [])

    def test_describe_missing_tasks(self):
        bogus = ["0" * 32, f"arn:aws:ecs:{REGIONS[0]}:{ACCOUNT_ID}:task/demo/{'f' * 32}", "x/y/"]
        described = self.ecs("describe-tasks", "--cluster", "demo", "--tasks", *bogus)
        self.assertEqual(described["tasks"], [])
        self.assertEqual(described["failures"], [{"arn": b, "reason": "MISSING"} for b in bogus])
        refusal = self.ecs_refusal("describe-tasks", "--cluster", "nope", "--tasks", "0" * 32)
        self.assertEqual((refusal.code, refusal.message),
                         ("ClusterNotFoundException", "Cluster not found."))


class EcsMissingRelayImageTest(EcsCli, StandinDocker, EcsTasks, ServerTestCase):
    """The configured relay image is one the engine does not have."""

    server_config = {"ecs": {"relay_image": "quoravin/ecs-relay:absent"}}

    def test_task_fails_to_start(self):
        client = self.ecs_client()
        client.create_cluster(clusterName="default")
        client.register_task_definition(family="idle", containerDefinitions=json.loads(CONTAINERS))
        arn = client.run_task(taskDefinition="idle")["tasks"][0]["taskArn"]
        task = self.until_stopped(arn)
        self.assertEqual(task["stopCode"], "TaskFailedToStart")
        self.assertTrue(task["stoppedReason"].startswith(
            "ResourceInitializationError: task relay: "), task["stoppedReason"])
        self.assertIn("quoravin/ecs-relay:absent", task["stoppedReason"])
        runs = [argv for argv in self.docker_calls() if argv[:1] == ["run"]]
        # Only the relay was tried: no task container ran.
        self.assertEqual(len(runs), 1, runs)
        self.assertIn("quoravin/ecs-relay:absent", runs[0])


if __name__ == "__main__":
    unittest.main()
