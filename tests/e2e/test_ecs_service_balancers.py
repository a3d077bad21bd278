"""ECS services behind ELBv2 "ip" target groups through the AWS CLI v1 and boto3, in the stand-in
docker: a service's running tasks become targets at the host ports their relays publish, follow
its scaling, leave the group at once when the service is deleted; and the load balancer entries
that CreateService refuses, leaving nothing stored."""
import json
import unittest

from ecs_cli import EcsCli, EcsTasks, StandinDocker, ecs_cli, task_id
from elbv2_calls import DEFAULT_NETWORK, Elbv2Calls
from harness import REGIONS, ServerTestCase, poll
from test_ecs_tasks import WEB, answer

REGION = REGIONS[0]
WAIT = {"Delay": 1, "MaxAttempts": 60}


class EcsServiceBalancersTest(EcsCli, StandinDocker, EcsTasks, Elbv2Calls, ServerTestCase):
    maxDiff = None
    server_env = dict(DEFAULT_NETWORK)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.ecs_call("create-cluster", "--cluster-name", "demo")
            cls.ecs_call("register-task-definition", "--family", "a", "--container-definitions",
                         json.dumps(WEB))
            udp = [dict(WEB[0], portMappings=[{"containerPort": 8080, "protocol": "udp"}])]
            cls.ecs_call("register-task-definition", "--family", "udp",
                         "--container-definitions", json.dumps(udp))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def ecs_call(cls, *arguments):
        return ecs_cli(cls.server.endpoint, cls.server.access_key, cls.server.secret_key,
                       *arguments)

    def targets(self, group_arn):
        health = self.elb().describe_target_health(TargetGroupArn=group_arn)
        return sorted((d["Target"]["Id"], d["Target"]["Port"])
                      for d in health["TargetHealthDescriptions"])

    def service_tasks(self, name):
        arns = self.ecs("list-tasks", "--cluster", "demo", "--service-name", name)["taskArns"]
        if not arns:
            return []
        return self.ecs_client().describe_tasks(cluster="demo", tasks=arns)["tasks"]

    def until_targets(self, name, group_arn, count):
        """(tasks, their targets) once `count` tasks of the service run and the group holds
        exactly their bindings; every DescribeServices runs a pass that pushes them."""
        def settled():
            self.ecs_client().describe_services(cluster="demo", services=[name])
            tasks = [t for t in self.service_tasks(name) if t["lastStatus"] == "RUNNING"]
            if len(tasks) != count:
                return None
            bound = sorted(("127.0.0.1", t["containers"][0]["networkBindings"][0]["hostPort"])
                           for t in tasks)
            return (tasks, bound) if self.targets(group_arn) == bound else None
        return poll(settled, deadline=60)

    def test_running_tasks_are_the_targets_until_the_service_is_deleted(self):
        group = self.group("ecs-a", port=8080)["TargetGroupArn"]
        listener = self.listener(self.balancer("ecs-a"), {"TargetGroupArn": group})
        created = self.ecs("create-service", "--cluster", "demo", "--service-name", "lb",
                           "--task-definition", "a", "--desired-count", "2", "--load-balancers",
                           f"targetGroupArn={group},containerName=app,containerPort=8080")
        service = created["service"]
        self.assertEqual(service["loadBalancers"],
                         [{"targetGroupArn": group, "containerName": "app",
                           "containerPort": 8080}])
        self.ecs_client().get_waiter("services_stable").wait(cluster="demo", services=["lb"],
                                                              WaiterConfig=WAIT)
        tasks, bound = self.until_targets("lb", group, 2)
        self.assertNotEqual(bound[0][1], bound[1][1])
        for task in tasks:
            [binding] = task["containers"][0]["networkBindings"]
            self.assertEqual(binding["containerPort"], 8080)
            # Each target reaches its own task's container, which answers its name.
            self.assertEqual(answer(binding["hostPort"]),
                             f"quoravin-ecs-{task_id(task['taskArn'])}-app")

        self.ecs("update-service", "--cluster", "demo", "--service", "lb", "--desired-count", "3")
        _, grown = self.until_targets("lb", group, 3)
        self.assertTrue(set(bound) < set(grown))

        deleted = self.ecs("delete-service", "--cluster", "demo", "--service", "lb", "--force")
        self.assertEqual(deleted["service"]["status"], "DRAINING")
        self.assertEqual(self.targets(group), [], "the targets leave before the tasks stop")
        self.ecs_client().get_waiter("services_inactive").wait(cluster="demo", services=["lb"],
                                                               WaiterConfig=WAIT)
        self.assertEqual(self.targets(group), [])
        # Once its listener is gone, nothing holds the group: the service was detached.
        self.elb().delete_listener(ListenerArn=listener["ListenerArn"])
        self.elb().delete_target_group(TargetGroupArn=group)

    def test_refused_entries_store_nothing(self):
        group = self.group("ecs-refused", port=8080)["TargetGroupArn"]
        entry = f"targetGroupArn={group},containerName=app,containerPort=8080"
        cases = [
            ("two entries", "a", [entry, entry],
             "Only one load balancer mapping is supported"),
            ("unknown group", "a", [entry.replace(group, group.rsplit("/", 1)[0] + "/" + "0" * 32)],
             "Resource not found"),
            ("udp port", "udp", [entry],
             "Load balancer container and TCP port must exist in the task definition"),
            ("other container", "a", [entry.replace("containerName=app", "containerName=web")],
             "Load balancer container and TCP port must exist in the task definition"),
        ]
        for name, family, entries, message in cases:
            with self.subTest(name):
                refusal = self.ecs_refusal("create-service", "--cluster", "demo",
                                           "--service-name", "refused", "--task-definition",
                                           family, "--desired-count", "1", "--load-balancers",
                                           *entries)
                self.assertEqual((refusal.code, refusal.message),
                                 ("InvalidParameterException", message))
                described = self.ecs("describe-services", "--cluster", "demo", "--services",
                                     "refused")
                self.assertEqual(described["services"], [])
                self.assertEqual([f["reason"] for f in described["failures"]], ["MISSING"])
        self.assertEqual(self.targets(group), [])
        self.elb().delete_target_group(TargetGroupArn=group)


if __name__ == "__main__":
    unittest.main()
