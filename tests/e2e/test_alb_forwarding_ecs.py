"""An ECS service behind a load balancer, in the stand-in docker: its two running tasks become
the healthy targets of the balancer's "ip" group at the host ports their relays publish, and
requests to the balancer's host reach the two in turn."""
import json
import shutil
import unittest

from ecs_cli import EcsCli, EcsTasks, StandinDocker, ecs_cli, task_id
from elbv2_calls import DEFAULT_NETWORK
from harness import ServerTestCase, poll
from test_alb_forwarding import AlbCalls
from test_ecs_tasks import WEB


class AlbEcsServiceTest(EcsCli, StandinDocker, EcsTasks, AlbCalls, ServerTestCase):
    server_env = dict(DEFAULT_NETWORK)

    @classmethod
    def setUpClass(cls):
        if not shutil.which("curl"):
            raise unittest.SkipTest("curl is not installed")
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
        balancer = self.balancer("ecs-web")
        group = self.ip_group("ecs-web")["TargetGroupArn"]
        self.listener(balancer, {"TargetGroupArn": group})
        self.ecs("create-service", "--cluster", "lb", "--service-name", "web",
                 "--task-definition", "web", "--desired-count", "2", "--load-balancers",
                 f"targetGroupArn={group},containerName=app,containerPort=8080")

        def in_service():
            self.ecs_client().describe_services(cluster="lb", services=["web"])
            health = self.elb().describe_target_health(
                TargetGroupArn=group)["TargetHealthDescriptions"]
            healthy = sorted((d["Target"]["Id"], d["Target"]["Port"]) for d in health
                             if d["TargetHealth"]["State"] == "healthy")
            return healthy if len(healthy) == 2 and len(health) == 2 else None
        targets = poll(in_service, deadline=90, interval=1)
        self.assertEqual([address for address, _ in targets], ["127.0.0.1", "127.0.0.1"])
        arns = self.ecs("list-tasks", "--cluster", "lb", "--service-name", "web")["taskArns"]
        tasks = self.ecs_client().describe_tasks(cluster="lb", tasks=arns)["tasks"]
        by_port = {t["containers"][0]["networkBindings"][0]["hostPort"]:
                   f"quoravin-ecs-{task_id(t['taskArn'])}-app" for t in tasks}
        self.assertEqual(sorted(by_port), [port for _, port in targets])
        answers = [self.curl(balancer["DNSName"], "/")[1].decode() for _ in range(4)]
        self.assertEqual(answers, [by_port[targets[0][1]], by_port[targets[1][1]]] * 2)
        self.ecs("delete-service", "--cluster", "lb", "--service", "web", "--force")


if __name__ == "__main__":
    unittest.main()
