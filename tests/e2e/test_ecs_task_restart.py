"""A server killed (SIGKILL) while its ECS tasks run: the next start on the same data directory
removes their containers, their relays and their relay directories, and leaves those of another
server alone."""
import json
import os
import unittest

from ecs_cli import EcsCli, EcsTasks, StandinDocker, container_owner, task_id
from harness import Server, poll

CONTAINERS = json.dumps([{"name": "app", "image": "quoravin-test/http", "command": ["8080"],
                          "memory": 64, "portMappings": [{"containerPort": 8080}]}])


class EcsTaskRestartTest(EcsCli, StandinDocker, EcsTasks, unittest.TestCase):
    """The test makes its server, kills it and starts it again."""

    server_config = server_env = None

    @classmethod
    def setUpClass(cls):
        super(StandinDocker, cls).setUpClass()  # EcsCli's check for the CLI; no class server
        cls.prepare_standin()
        cls.server = Server(config=cls.server_config, env=cls.server_env)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.clear_standin()

    def test_killed_server_leaves_nothing_after_its_next_start(self):
        self.server.start()
        client = self.ecs_client()
        client.create_cluster(clusterName="default")
        client.register_task_definition(family="web",
                                        containerDefinitions=json.loads(CONTAINERS))
        arns = [t["taskArn"] for t in client.run_task(taskDefinition="web", count=2)["tasks"]]
        self.wait_running(arns)
        # A container of another owner, which the next start must not touch.
        self.assertEqual(self.docker("run", "-d", "--name", "stranger", "--label",
                                     "quoravin.ecs.owner=0123456789abcdef",
                                     "quoravin-test/sleep").returncode, 0)
        owner = container_owner(self.server.data_dir)
        ours = [n for n, r in self.standin_containers().items()
                if r["labels"].get("quoravin.ecs.owner") == owner]
        self.assertEqual(len(ours), 4, ours)  # two relays, two containers
        relays = os.path.join(self.server.data_dir, "ecs", "relay")
        self.assertEqual(sorted(os.listdir(relays)), sorted(task_id(a) for a in arns))

        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        poll(lambda: not [n for n, r in self.standin_containers().items()
                          if r["labels"].get("quoravin.ecs.owner") == owner])
        poll(lambda: not os.path.isdir(relays) or os.listdir(relays) == [])
        self.assertIn("stranger", self.standin_containers())
        # The new process knows none of the old tasks: its state is in memory.
        self.assertEqual(self.ecs_client().list_clusters()["clusterArns"], [])


if __name__ == "__main__":
    unittest.main()
