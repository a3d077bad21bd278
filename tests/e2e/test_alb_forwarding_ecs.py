"""An ECS service behind a load balancer, in the stand-in docker: its two running tasks become
the healthy targets of the balancer's "ip" group at the host ports their relays publish, and
requests to the balancer's host reach the two in turn."""
import json
import shutil
import unittest

from ecs_cli import EcsCli, EcsTasks, StandinDocker, ecs_cli, task_id
from elbv2_calls import DEFAULT_NETWORK
from harness import ServerTestCase
from test_alb_forwarding import AlbCalls
from test_ecs_tasks import WEB


class BalancedService:
    """Mix in first, into a test class with EcsCli and AlbCalls whose cluster "lb" holds the
    definition "web" of a container "app" serving HTTP on 8080 (its "/health" answering 200).
    Its server makes EC2's default network; the class is skipped without curl."""

    server_env = dict(DEFAULT_NETWORK)

    @classmethod
    def setUpClass(cls):
        if not shutil.which("curl"):
            raise unittest.SkipTest("curl is not installed")
        super().setUpClass()

    def answer_in_turn(self, name, answer_of):
        """Puts a new balancer named `name` before a new service "web" of two tasks through an
        "ip" group and checks that four requests to the balancer's host reach the two in turn,
        each answering `answer_of(task)` (white space around it aside); the group's ARN."""
        balancer = self.balancer(name)
        group = self.ip_group(name)["TargetGroupArn"]
        self.listener(balancer, {"TargetGroupArn": group})
        self.ecs("create-service", "--cluster", "lb", "--service-name", "web",
                 "--task-definition", "web", "--desired-count", "2", "--load-balancers",
                 f"targetGroupArn={group},containerName=app,containerPort=8080")

        # DescribeServices runs a pass, which hands the group the running tasks.
        targets = self.in_service(group, 2, lambda: self.ecs_client().describe_services(
            cluster="lb", services=["web"]))
        self.assertEqual([address for address, _ in targets], ["127.0.0.1", "127.0.0.1"])
        arns = self.ecs("list-tasks", "--cluster", "lb", "--service-name", "web")["taskArns"]
        tasks = self.ecs_client().describe_tasks(cluster="lb", tasks=arns)["tasks"]
        by_port = {t["containers"][0]["networkBindings"][0]["hostPort"]: answer_of(t)
                   for t in tasks}
        self.assertEqual(sorted(by_port), [port for _, port in targets])
        self.assertEqual(len(set(by_port.values())), 2, by_port)
        answers = []
        for _ in range(4):
            status, body = self.curl(balancer["DNSName"], "/")
            self.assertEqual(status, 200, body)
            answers.append(body.decode().strip())
        self.assertEqual(answers, [by_port[targets[0][1]], by_port[targets[1][1]]] * 2)
        return group


class AlbEcsServiceTest(BalancedService, EcsCli, StandinDocker, EcsTasks, AlbCalls, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            ecs_cli(cls.server.endpoint, cls.server.access_key, cls.server.secret_key,
                    "create-cluster", "--cluster-name", "lb")
            ecs_cli(cls.server.endpoint, cls.server.access_key, cls.server.secret_key,
                    "register-task-definition", "--family", "web", "--container-definitions",
                    json.dumps(WEB))
        except BaseException:
            cls.tearDownClass()
            raise

    def test_the_services_tasks_answer_in_turn(self):
        self.answer_in_turn("ecs-web", lambda task: f"quoravin-ecs-{task_id(task['taskArn'])}-app")
        self.ecs("delete-service", "--cluster", "lb", "--service", "web", "--force")


if __name__ == "__main__":
    unittest.main()
