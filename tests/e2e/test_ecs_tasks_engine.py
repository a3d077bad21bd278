"""ECS tasks in the real container engine (skipped without one, failed under CI): busybox's
httpd in two tasks of one definition, each behind its relay on a host port of its own; the
network modes and the relay's user as the engine reports them; the definition's user as the
container's; an exit code read by inspection; a stop's exit code; awslogs output."""
import os
import unittest
import urllib.request

from ecs_cli import (ENGINE_IMAGE, EcsCli, EcsTasks, EngineTasks, engine, inspected,
                     task_id)
from harness import REGIONS, ServerTestCase, poll
from iam_cli import aws_cli

IMAGE = ENGINE_IMAGE
SERVE = ("mkdir -p /tmp/w && echo $NAME > /tmp/w/index.html && echo serving $NAME && "
         "exec /bin/busybox httpd -f -p 8080 -h /tmp/w")


class EcsTasksEngineTest(EcsCli, EngineTasks, EcsTasks, ServerTestCase):

    def setUp(self):
        super().setUp()
        client = self.ecs_client()
        client.create_cluster(clusterName="default")
        client.register_task_definition(family="httpd", containerDefinitions=[{
            "name": "app", "image": IMAGE, "memory": 64, "entryPoint": ["/bin/busybox"],
            "command": ["sh", "-c", SERVE], "environment": [{"name": "NAME", "value": "none"}],
            "portMappings": [{"containerPort": 8080}],
            "logConfiguration": {"logDriver": "awslogs", "options": {"awslogs-group": "engine"}}}])
        client.register_task_definition(family="three", containerDefinitions=[{
            "name": "app", "image": IMAGE, "memory": 64, "entryPoint": ["/bin/busybox"],
            "command": ["sh", "-c", "exit 3"]}])

    def test_two_tasks_of_one_definition(self):
        client = self.ecs_client()
        arns = []
        for name in ("one", "two"):
            overrides = {"containerOverrides": [
                {"name": "app", "environment": [{"name": "NAME", "value": name}]}]}
            arns.append(client.run_task(taskDefinition="httpd", overrides=overrides)[
                "tasks"][0]["taskArn"])
        self.wait_running(arns)
        ports = []
        for arn, name in zip(arns, ("one", "two")):
            box = self.describe_task(arn)["containers"][0]
            [binding] = box["networkBindings"]
            ports.append(binding["hostPort"])

            def served():
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{binding['hostPort']}/",
                                                timeout=5) as reply:
                        return reply.read().decode()
                except OSError:
                    return None
            self.assertEqual(poll(served), name + "\n")

            relay = inspected(f"quoravin-ecs-{task_id(arn)}.relay")
            self.assertEqual(relay["HostConfig"]["NetworkMode"], "none")
            self.assertEqual(relay["Config"]["User"], f"{os.getuid()}:{os.getgid()}")
            app = inspected(box["runtimeId"])
            self.assertTrue(app["HostConfig"]["NetworkMode"].startswith("container:"),
                            app["HostConfig"]["NetworkMode"])
            self.assertEqual(app["HostConfig"]["PortBindings"] or {}, {})
        self.assertNotEqual(ports[0], ports[1])

        def logged():
            self.describe_task(arns[0])
            events = aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                             "logs", "get-log-events", "--region", REGIONS[0], "--log-group-name",
                             "engine", "--log-stream-name", f"ecs/app/{task_id(arns[0])}")["events"]
            return "serving one" in [e["message"] for e in events]
        poll(logged)

        for arn in arns:
            client.stop_task(task=arn)
        client.get_waiter("tasks_stopped").wait(tasks=arns,
                                                WaiterConfig={"Delay": 1, "MaxAttempts": 60})
        for arn in arns:
            box = self.describe_task(arn)["containers"][0]
            self.assertIn(box.get("exitCode"), (137, 143), box)
            self.assertNotEqual(engine("inspect", box["runtimeId"]).returncode, 0)
            relay = f"quoravin-ecs-{task_id(arn)}.relay"
            self.assertNotEqual(engine("inspect", relay).returncode, 0)

    def test_the_definitions_user_runs_the_container(self):
        client = self.ecs_client()
        client.register_task_definition(family="user", containerDefinitions=[{
            "name": "app", "image": IMAGE, "memory": 64, "user": "1000:1000",
            "entryPoint": ["/bin/busybox"], "command": ["sh", "-c", "id; exec sleep 600"]}])
        arn = client.run_task(taskDefinition="user")["tasks"][0]["taskArn"]
        self.wait_running([arn])
        box = self.describe_task(arn)["containers"][0]
        self.assertEqual(inspected(box["runtimeId"])["Config"]["User"], "1000:1000")
        said = poll(lambda: engine("logs", box["runtimeId"]).stdout.strip() or None)
        self.assertTrue(said.startswith("uid=1000 gid=1000"), said)
        # Its halt (ten seconds: sleep ignores SIGTERM) goes on while the class goes on.
        client.stop_task(task=arn)

    def test_exit_code_by_inspection(self):
        arn = self.ecs_client().run_task(taskDefinition="three")["tasks"][0]["taskArn"]
        task = self.until_stopped(arn, deadline=60)
        self.assertEqual((task["stopCode"], task["containers"][0].get("exitCode")),
                         ("EssentialContainerExited", 3))


if __name__ == "__main__":
    unittest.main()
