"""ECS tasks in the real container engine when their server ends (skipped without one, failed
under CI): a graceful stop (SIGTERM) removes the task containers and relays it started before it
exits, and after a SIGKILL the next start on the same data directory removes what the killed
process left. Either way the next process begins with no tasks."""
import os
import unittest

from ecs_cli import (ENGINE_IMAGE, RELAY_IMAGE, EcsCli, EcsTasks, container_owner,
                     owned_containers, remove_owned, task_id)
from harness import Server, poll, require_engine

IMAGE = ENGINE_IMAGE
SLEEPER = [{"name": "app", "image": IMAGE, "memory": 64, "entryPoint": ["/bin/busybox"],
            "command": ["sleep", "600"]}]


class EcsTaskRestartEngineTest(EcsCli, EcsTasks, unittest.TestCase):
    """Each test makes its own server and ends it."""

    def setUp(self):
        require_engine(self, IMAGE)
        require_engine(self, RELAY_IMAGE, "scripts/ecs-images")
        self.server = Server()
        self.addCleanup(self.server.close)
        self.owner = container_owner(self.server.data_dir)
        self.addCleanup(remove_owned, self.owner)

    def ours(self):
        return owned_containers(self.owner)

    def relay_directories(self):
        relays = os.path.join(self.server.data_dir, "ecs", "relay")
        return sorted(os.listdir(relays)) if os.path.isdir(relays) else []

    def two_running_tasks(self):
        self.server.start()
        client = self.ecs_client()
        client.create_cluster(clusterName="default")
        client.register_task_definition(family="sleeper", containerDefinitions=SLEEPER)
        arns = [t["taskArn"] for t in
                client.run_task(taskDefinition="sleeper", count=2)["tasks"]]
        self.wait_running(arns)
        self.assertEqual(len(self.ours()), 4)  # two relays, two containers
        self.assertEqual(self.relay_directories(), sorted(task_id(a) for a in arns))

    def test_a_graceful_stop_removes_its_tasks(self):
        self.two_running_tasks()
        self.assertEqual(self.server.stop(), 0, self.server.output())
        self.assertEqual(self.ours(), [])
        self.assertEqual(self.relay_directories(), [])

    def test_the_start_after_a_kill_removes_what_it_left(self):
        self.two_running_tasks()
        self.server.process.kill()
        self.server.process.wait()
        self.assertEqual(len(self.ours()), 4)
        self.server.start()
        poll(lambda: self.ours() == [], deadline=60)
        poll(lambda: self.relay_directories() == [])
        # The new process knows none of the old tasks: its state is in memory.
        self.assertEqual(self.ecs_client().list_clusters()["clusterArns"], [])


if __name__ == "__main__":
    unittest.main()
