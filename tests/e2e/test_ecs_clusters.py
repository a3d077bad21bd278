"""ECS clusters and task definitions through the AWS CLI v1 and boto3: creation, description,
listing and deletion of clusters; registration, revisions, deregistration, listing and
description of task definitions, in memory."""
import unittest

from ecs_cli import EcsCli
from harness import ACCOUNT_ID, REGIONS, ServerTestCase

CLUSTERS = f"arn:aws:ecs:{REGIONS[0]}:{ACCOUNT_ID}:cluster/"
CONTAINERS = ('[{"name":"app","image":"quoravin-test/http","memory":64,'
              '"portMappings":[{"containerPort":8080}],'
              '"logConfiguration":{"logDriver":"awslogs","options":{"awslogs-group":"g"}}}]')


class EcsClustersTest(EcsCli, ServerTestCase):

    def test_cluster_lifecycle(self):
        created = self.ecs("create-cluster", "--cluster-name", "demo")["cluster"]
        self.assertEqual(created["clusterArn"], CLUSTERS + "demo")
        self.assertEqual(created["status"], "ACTIVE")
        for count in ("runningTasksCount", "pendingTasksCount", "activeServicesCount",
                      "registeredContainerInstancesCount"):
            self.assertEqual(created[count], 0, count)
        for empty in ("settings", "statistics", "capacityProviders", "tags"):
            self.assertEqual(created[empty], [], empty)
        # Creating it again returns it unchanged: the new tags are not applied.
        again = self.ecs("create-cluster", "--cluster-name", "demo",
                         "--tags", "key=a,value=b")["cluster"]
        self.assertEqual(again, created)

        described = self.ecs("describe-clusters", "--clusters", "demo", "nope")
        self.assertEqual([c["clusterName"] for c in described["clusters"]], ["demo"])
        self.assertEqual(described["failures"], [{"arn": CLUSTERS + "nope", "reason": "MISSING"}])

        deleted = self.ecs("delete-cluster", "--cluster", "demo")["cluster"]
        self.assertEqual((deleted["status"], deleted["clusterArn"]), ("INACTIVE", CLUSTERS + "demo"))
        after = self.ecs("describe-clusters", "--clusters", "demo")
        self.assertEqual((after["clusters"], after["failures"]),
                         ([], [{"arn": CLUSTERS + "demo", "reason": "MISSING"}]))

    def test_default_cluster_missing_in_fresh_region(self):
        region = REGIONS[2]
        described = self.ecs("describe-clusters", region=region)
        self.assertEqual(described["clusters"], [])
        self.assertEqual(described["failures"], [{
            "arn": f"arn:aws:ecs:{region}:{ACCOUNT_ID}:cluster/default", "reason": "MISSING"}])

    def test_list_clusters_in_byte_order(self):
        region = REGIONS[1]
        client = self.ecs_client(region=region)
        for name in ("a", "B"):
            client.create_cluster(clusterName=name)
        prefix = f"arn:aws:ecs:{region}:{ACCOUNT_ID}:cluster/"
        self.assertEqual(self.ecs("list-clusters", region=region)["clusterArns"],
                         [prefix + "B", prefix + "a"])
        pages = list(client.get_paginator("list_clusters").paginate())
        self.assertEqual(len(pages), 1)
        self.assertEqual(pages[0]["clusterArns"], [prefix + "B", prefix + "a"])

    def test_task_definition_revisions(self):
        first = self.ecs("register-task-definition", "--family", "web",
                         "--container-definitions", CONTAINERS)["taskDefinition"]
        self.assertEqual(first["revision"], 1)
        self.assertTrue(first["taskDefinitionArn"].endswith("task-definition/web:1"))
        self.assertEqual(first["compatibilities"], ["EC2"])
        container = first["containerDefinitions"][0]
        self.assertEqual((container["cpu"], container["mountPoints"]), (0, []))
        self.assertEqual(container["logConfiguration"],
                         {"logDriver": "awslogs", "options": {"awslogs-group": "g"}})
        second = self.ecs("register-task-definition", "--family", "web",
                          "--container-definitions", CONTAINERS,
                          "--tags", "key=team,value=blue")["taskDefinition"]
        self.assertEqual(second["revision"], 2)

        deregistered = self.ecs("deregister-task-definition", "--task-definition",
                                "web:1")["taskDefinition"]
        self.assertEqual(deregistered["status"], "INACTIVE")
        self.assertIn("deregisteredAt", deregistered)

        arn = first["taskDefinitionArn"][:-1]
        self.assertEqual(self.ecs("list-task-definitions", "--family-prefix", "web")[
            "taskDefinitionArns"], [arn + "2"])
        self.assertEqual(self.ecs("list-task-definitions", "--family-prefix", "web",
                                  "--status", "INACTIVE")["taskDefinitionArns"], [arn + "1"])
        described = self.ecs("describe-task-definition", "--task-definition", "web",
                             "--include", "TAGS")
        self.assertEqual(described["taskDefinition"]["revision"], 2)
        self.assertEqual(described["tags"], [{"key": "team", "value": "blue"}])
        self.ecs("register-task-definition", "--family", "web",
                 "--container-definitions", CONTAINERS)
        self.assertEqual(self.ecs("list-task-definitions", "--family-prefix", "web",
                                  "--sort", "DESC")["taskDefinitionArns"], [arn + "3", arn + "2"])
        self.assertEqual(self.ecs("list-task-definition-families", "--status", "ALL")[
            "families"], ["web"])

        old = self.ecs_client().describe_task_definition(taskDefinition="web:1")
        self.assertEqual((old["taskDefinition"]["revision"], old["taskDefinition"]["status"]),
                         (1, "INACTIVE"))
        self.assertEqual(old["tags"], [])


if __name__ == "__main__":
    unittest.main()
