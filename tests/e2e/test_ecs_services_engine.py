"""ECS services in the real container engine (skipped without one, failed under CI): a service
keeps its desired count and replaces a task whose container the engine lost, its deletion
removes its containers; and a load balancer in front of a service reaches its two tasks'
busybox httpd in turn, through the listener on the server's port and the host ports their
relays serve."""
import unittest

from ecs_cli import ENGINE_IMAGE, EcsCli, EcsTasks, EngineTasks, engine, inspected, task_id
from harness import ServerTestCase, poll
from test_alb_forwarding import AlbCalls
from test_alb_forwarding_ecs import BalancedService

IMAGE = ENGINE_IMAGE
WAIT = {"Delay": 1, "MaxAttempts": 60}
SERVE = ("mkdir -p /tmp/w && hostname > /tmp/w/index.html && echo ok > /tmp/w/health && "
         "exec /bin/busybox httpd -f -p 8080 -h /tmp/w")
WEB = [{"name": "app", "image": IMAGE, "memory": 64, "entryPoint": ["/bin/busybox"],
        "command": ["sh", "-c", SERVE], "portMappings": [{"containerPort": 8080}]}]
SLEEPER = [{"name": "app", "image": IMAGE, "memory": 64, "entryPoint": ["/bin/busybox"],
            "command": ["sleep", "600"]}]


class EcsServicesEngineTest(BalancedService, EcsCli, EngineTasks, EcsTasks, AlbCalls,
                            ServerTestCase):

    def service_tasks(self, cluster, service):
        return self.ecs("list-tasks", "--cluster", cluster, "--service-name", service)["taskArns"]

    def test_a_service_replaces_the_task_whose_container_went(self):
        client = self.ecs_client()
        client.create_cluster(clusterName="keep")
        client.register_task_definition(family="sleeper", containerDefinitions=SLEEPER)
        self.ecs("create-service", "--cluster", "keep", "--service-name", "sleeper",
                 "--task-definition", "sleeper", "--desired-count", "2")
        client.get_waiter("services_stable").wait(cluster="keep", services=["sleeper"],
                                                  WaiterConfig=WAIT)
        first = self.service_tasks("keep", "sleeper")
        self.assertEqual(len(first), 2)
        lost = self.describe_task(first[0], "keep")["containers"][0]["runtimeId"]
        self.assertEqual(inspected(lost)["State"]["Status"], "running")

        # The engine loses one task's container: the next pass stops that task and launches
        # another in its place.
        self.assertEqual(engine("rm", "-f", lost).returncode, 0)

        def replaced():
            now = self.service_tasks("keep", "sleeper")
            if len(now) != 2 or first[0] in now or first[1] not in now:
                return None
            tasks = client.describe_tasks(cluster="keep", tasks=now)["tasks"]
            return now if all(t["lastStatus"] == "RUNNING" for t in tasks) else None
        now = poll(replaced, deadline=90, interval=1)
        [fresh] = [arn for arn in now if arn != first[1]]
        box = self.describe_task(fresh, "keep")["containers"][0]
        self.assertEqual(inspected(box["runtimeId"])["State"]["Status"], "running")
        gone = self.describe_task(first[0], "keep")
        self.assertEqual((gone["lastStatus"], gone["stopCode"]),
                         ("STOPPED", "EssentialContainerExited"))
        self.assertEqual(gone["containers"][0].get("reason"),
                         "Container was removed outside of ECS")

        self.ecs("delete-service", "--cluster", "keep", "--service", "sleeper", "--force")
        client.get_waiter("services_inactive").wait(cluster="keep", services=["sleeper"],
                                                    WaiterConfig=WAIT)
        for arn in now:
            self.until_stopped(arn, cluster="keep", deadline=60)
            self.assertNotEqual(engine("inspect", f"quoravin-ecs-{task_id(arn)}-app").returncode,
                                0)
            self.assertNotEqual(engine("inspect", f"quoravin-ecs-{task_id(arn)}.relay").returncode,
                                0)

    def test_a_balancer_reaches_the_services_tasks_in_turn(self):
        self.ecs_client().create_cluster(clusterName="lb")
        self.ecs_client().register_task_definition(family="web", containerDefinitions=WEB)
        # Each task answers with its relay's host name, which its namespace gives it.
        group = self.answer_in_turn("ecs-engine", lambda task: inspected(
            f"quoravin-ecs-{task_id(task['taskArn'])}.relay")["Config"]["Hostname"])
        self.ecs("delete-service", "--cluster", "lb", "--service", "web", "--force")
        self.ecs_client().get_waiter("services_inactive").wait(cluster="lb", services=["web"],
                                                               WaiterConfig=WAIT)
        self.assertEqual(self.elb().describe_target_health(
            TargetGroupArn=group)["TargetHealthDescriptions"], [])


if __name__ == "__main__":
    unittest.main()
