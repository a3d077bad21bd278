"""ECS tasks on containers through the AWS CLI v1 and boto3, in the stand-in docker: RunTask
to RUNNING behind each task's relay and host ports, the docker command lines of a start, awslogs
output, tasks whose essential container exits, is removed or loses its relay, failed starts,
StopTask with its waiter (also while the task is still starting), and the task state
change events."""
import http.client
import json
import os
import re
import socket
import unittest
import urllib.request

from ecs_cli import (RELAY, RELAY_IMAGE, EcsCli, EcsTasks, StandinDocker, container_owner,
                     runs_of, task_id, values_of)
from harness import ACCOUNT_ID, REGIONS, ServerTestCase, free_port, poll, write_state
from iam_cli import aws_cli

REGION = REGIONS[0]
PREFIX = f"arn:aws:ecs:{REGION}:{ACCOUNT_ID}:"
WEB = [{"name": "app", "image": "quoravin-test/http", "command": ["8080"], "memory": 64,
        "portMappings": [{"containerPort": 8080}],
        "logConfiguration": {"logDriver": "awslogs", "options": {"awslogs-group": "g"}}}]


def container(image, command=(), **extra):
    return json.dumps([{"name": "app", "image": image, "command": list(command), "memory": 64,
                        **extra}])


def answer(port):
    """The body of GET / on the host port, asked again while the task's server is not yet
    listening (a RUNNING task's program may still be starting)."""
    def reply():
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as got:
                return got.read().decode()
        except (OSError, http.client.HTTPException):
            return None
    return poll(reply, deadline=20)


def refused(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) != 0


class EcsTasksTest(EcsCli, StandinDocker, EcsTasks, ServerTestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.ecs_cli_call("create-cluster", "--cluster-name", "demo")
            for family, containers in [
                    ("idle", container("quoravin-test/sleep")),
                    ("web", json.dumps(WEB)),
                    ("exiter", container("quoravin-test/exit", ["3"])),
                    ("absent", container("quoravin-test/absent")),
                    ("failstart", container("quoravin-test/failstart"))]:
                cls.ecs_cli_call("register-task-definition", "--family", family,
                                 "--container-definitions", containers)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def ecs_cli_call(cls, *arguments):
        from ecs_cli import ecs_cli
        return ecs_cli(cls.server.endpoint, cls.server.access_key, cls.server.secret_key,
                       *arguments)

    def run_task(self, definition, *arguments):
        return self.ecs("run-task", "--cluster", "demo", "--task-definition", definition,
                        *arguments)["tasks"]

    def describe_task(self, arn, cluster="demo"):
        return super().describe_task(arn, cluster)

    def until_task(self, arn, check, cluster="demo", deadline=30):
        return super().until_task(arn, check, cluster, deadline)

    def until_stopped(self, arn, cluster="demo", deadline=30):
        return super().until_stopped(arn, cluster, deadline)

    def wait_running(self, arns, cluster="demo"):
        return super().wait_running(arns, cluster)

    def stop(self, *arns):
        client = self.ecs_client()
        for arn in arns:
            client.stop_task(cluster="demo", task=arn)

    def test_run_task_records_provisioning_then_runs(self):
        tasks = self.run_task("idle", "--count", "2")
        self.addCleanup(self.stop, *[t["taskArn"] for t in tasks])
        self.assertEqual(len(tasks), 2)
        for task in tasks:
            identifier = task_id(task["taskArn"])
            self.assertRegex(task["taskArn"],
                             "^" + re.escape(PREFIX + "task/demo/") + "[0-9a-f]{32}$")
            self.assertEqual((task["lastStatus"], task["desiredStatus"], task["group"],
                              task["version"], task["clusterArn"]),
                             ("PROVISIONING", "RUNNING", "family:idle", 1, PREFIX + "cluster/demo"))
            [box] = task["containers"]
            self.assertEqual((box["lastStatus"], box["name"], box["image"]),
                             ("PENDING", "app", "quoravin-test/sleep"))
            self.assertRegex(box["containerArn"], "^" + re.escape(
                f"{PREFIX}container/demo/{identifier}/")
                + "[0-9a-f]{8}-([0-9a-f]{4}-){3}[0-9a-f]{12}$")
            self.assertNotIn("runtimeId", box)
        arns = [t["taskArn"] for t in tasks]
        listed = self.ecs("list-tasks", "--cluster", "demo", "--family", "idle")["taskArns"]
        self.assertEqual(listed, sorted(listed))
        self.assertLessEqual(set(arns), set(listed))
        self.wait_running(arns)
        for arn in arns:
            task = self.describe_task(arn)
            self.assertEqual(task["containers"][0]["lastStatus"], "RUNNING")
            self.assertIn("startedAt", task)

    def test_web_tasks_serve_on_ports_of_their_own(self):
        first = self.run_task("web")[0]
        second = self.run_task("web")[0]
        arns = [first["taskArn"], second["taskArn"]]
        self.addCleanup(self.stop, *arns)
        self.wait_running(arns)
        ports = []
        for arn in arns:
            identifier = task_id(arn)
            box = self.describe_task(arn)["containers"][0]
            self.assertEqual(box["lastStatus"], "RUNNING")
            self.assertTrue(box["runtimeId"])
            self.assertEqual(box["networkInterfaces"], [{"privateIpv4Address": "127.0.0.1"}])
            [binding] = box["networkBindings"]
            self.assertEqual((binding["bindIP"], binding["containerPort"], binding["protocol"]),
                             ("127.0.0.1", 8080, "tcp"))
            ports.append(binding["hostPort"])
            # Each port reaches its own task's container, which answers its name.
            self.assertEqual(answer(binding["hostPort"]), f"quoravin-ecs-{identifier}-app")

            relay, app = runs_of(self.docker_calls(), identifier)
            relay_name = f"quoravin-ecs-{identifier}.relay"
            self.assertEqual(values_of(relay, "--name"), [relay_name])
            self.assertEqual(values_of(relay, "--network"), ["none"])
            # The engine pulls a task's image it lacks, as `docker run` does; never the relay's.
            self.assertEqual((values_of(relay, "--pull"), values_of(app, "--pull")),
                             (["never"], ["missing"]))
            self.assertEqual(values_of(relay, "-v"), [
                os.path.join(self.server.data_dir, "ecs", "relay", identifier) + ":/relay"])
            self.assertEqual(values_of(relay, "--user"), [f"{os.getuid()}:{os.getgid()}"])
            self.assertEqual(relay[relay.index(RELAY_IMAGE) + 1:],
                             ["--dir", "/relay", "--in", "8080"])
            self.assertIn(f"quoravin.ecs.owner={container_owner(self.server.data_dir)}",
                          values_of(relay, "--label"))

            self.assertEqual(values_of(app, "--name"), [f"quoravin-ecs-{identifier}-app"])
            self.assertEqual(values_of(app, "--network"), ["container:" + relay_name])
            self.assertEqual(values_of(app, "-p"), [])
            self.assertEqual(values_of(app, "--memory"), ["64m"])
            self.assertNotIn("--env-file", app)
            self.assertEqual(app[app.index("quoravin-test/http"):], ["quoravin-test/http", "8080"])
            owner = f"quoravin.ecs.owner={container_owner(self.server.data_dir)}"
            labels = values_of(app, "--label")
            self.assertIn(owner, labels)
            self.assertEqual([label for label in labels if label != owner], [
                "managed-by=quoravin", f"quoravin.ecs.task-arn={arn}", "quoravin.ecs.container=app",
                "quoravin.logs.group=g", f"quoravin.logs.stream=ecs/app/{identifier}",
                f"quoravin.logs.region={REGION}"])
        self.assertNotEqual(ports[0], ports[1])

        # The container's output reaches its log stream: its pieces joined are the output.
        def logged():
            self.describe_task(arns[0])  # a refresh reads the container's output
            events = aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                             "logs", "get-log-events", "--log-group-name", "g",
                             "--log-stream-name", f"ecs/app/{task_id(arns[0])}")["events"]
            text = "".join(e["message"] for e in events)
            return text if "GET /" in text else None
        self.assertEqual(poll(logged), "listening on 8080\nGET /")

    def test_fixed_host_port(self):
        port = free_port()
        self.ecs("register-task-definition", "--family", "fixed", "--container-definitions",
                 json.dumps([dict(WEB[0],
                                  portMappings=[{"containerPort": 8080, "hostPort": port}])]))
        first = self.run_task("fixed")[0]["taskArn"]
        self.addCleanup(self.stop, first)
        self.wait_running([first])
        [binding] = self.describe_task(first)["containers"][0]["networkBindings"]
        self.assertEqual((binding["bindIP"], binding["containerPort"], binding["hostPort"]),
                         ("127.0.0.1", 8080, port))
        self.assertEqual(answer(port), f"quoravin-ecs-{task_id(first)}-app")

        # A second task cannot have the port: it fails before anything runs.
        second = self.run_task("fixed")[0]["taskArn"]
        task = self.until_stopped(second)
        self.assertEqual(task["stopCode"], "TaskFailedToStart")
        self.assertTrue(task["stoppedReason"].startswith(
            f"CannotStartContainerError: host port {port}: "), task["stoppedReason"])
        self.assertEqual(runs_of(self.docker_calls(), task_id(second)), [])
        self.assertEqual(answer(port), f"quoravin-ecs-{task_id(first)}-app")

    def test_essential_container_ends(self):
        def exits(arn):
            return self.until_stopped(arn)

        def removed(arn):
            box = self.until_task(arn, lambda t: t["containers"][0]["lastStatus"] == "RUNNING")
            runtime = box["containers"][0]["runtimeId"]
            self.assertEqual(self.docker("rm", "-f", runtime).returncode, 0)
            return self.until_stopped(arn)

        def killed(arn):
            box = self.until_task(arn, lambda t: t["containers"][0]["lastStatus"] == "RUNNING")
            runtime = box["containers"][0]["runtimeId"]
            self.assertEqual(self.docker("kill", runtime).returncode, 0)
            return self.until_stopped(arn)

        def relay_removed(arn):
            self.until_task(arn, lambda t: t["lastStatus"] == "RUNNING")
            relay = f"quoravin-ecs-{task_id(arn)}.relay"
            self.assertEqual(self.docker("rm", "-f", relay).returncode, 0)
            return self.until_stopped(arn)

        cases = [
            ("exit 3", "exiter", exits, "Essential container in task exited", 3, None),
            ("removed", "idle", removed, "Essential container in task exited", None,
             "Container was removed outside of ECS"),
            ("killed", "idle", killed, "Essential container in task exited", 137, None),
            ("relay removed", "idle", relay_removed, "Task relay exited", 137, None),
        ]
        for label, family, end, reason, code, container_reason in cases:
            with self.subTest(label):
                arn = self.run_task(family)[0]["taskArn"]
                task = end(arn)
                box = task["containers"][0]
                self.assertEqual((task["desiredStatus"], task["stopCode"], task["stoppedReason"]),
                                 ("STOPPED", "EssentialContainerExited", reason))
                self.assertIn("stoppedAt", task)
                self.assertIn("stoppingAt", task)
                self.assertEqual((box["lastStatus"], box.get("exitCode"), box.get("reason")),
                                 ("STOPPED", code, container_reason))
                # The halt stops, inspects and removes the container, then the relay.
                identifier, runtime = task_id(arn), box["runtimeId"]
                relay = f"quoravin-ecs-{identifier}.relay"
                calls = self.docker_calls()
                halt = calls[calls.index(["stop", runtime]):]
                self.assertEqual([argv for argv in halt if argv in (
                    ["stop", runtime], ["inspect", runtime], ["rm", "-f", runtime])],
                    [["stop", runtime], ["inspect", runtime], ["rm", "-f", runtime]])
                relay_calls = [i for i, argv in enumerate(halt) if argv[-1:] == [relay]]
                self.assertTrue(relay_calls, halt)
                self.assertGreater(relay_calls[0], halt.index(["rm", "-f", runtime]))
                self.assertFalse([n for n in self.standin_containers() if identifier in n])
                self.assertFalse(os.path.exists(
                    os.path.join(self.server.data_dir, "ecs", "relay", identifier)))

    def test_failed_starts(self):
        # The reason is the last line of docker's error output that is not blank or a hint.
        cases = [
            ("absent", "CannotPullContainerError: docker: Error response from daemon: pull access "
             "denied for quoravin-test/absent, repository does not exist or may require 'docker "
             "login': denied: requested access to the resource is denied."),
            ("failstart", "CannotStartContainerError: docker: Error response from daemon: failed "
             "to create task for container: failed to create shim task: OCI runtime create "
             "failed: runc create failed: unable to start container process: exec: "
             "\"/standin/start\": stat /standin/start: no such file or directory: unknown."),
        ]
        for family, reason in cases:
            with self.subTest(family):
                arn = self.run_task(family)[0]["taskArn"]
                task = self.until_stopped(arn)
                self.assertEqual((task["stopCode"], task["stoppedReason"], task["desiredStatus"]),
                                 ("TaskFailedToStart", reason, "STOPPED"))
                box = task["containers"][0]
                self.assertEqual((box["lastStatus"], box["reason"]), ("STOPPED", reason))
                # The created container the failed run left, and the relay, are gone.
                identifier = task_id(arn)
                self.assertIn(["rm", "-f", f"quoravin-ecs-{identifier}-app"], self.docker_calls())
                self.assertFalse([n for n in self.standin_containers() if identifier in n])
                self.assertFalse(os.path.exists(
                    os.path.join(self.server.data_dir, "ecs", "relay", identifier)))

    def test_stop_task(self):
        arn = self.run_task("web")[0]["taskArn"]
        self.wait_running([arn])
        port = self.describe_task(arn)["containers"][0]["networkBindings"][0]["hostPort"]
        runtime = self.describe_task(arn)["containers"][0]["runtimeId"]
        stopped = self.ecs("stop-task", "--cluster", "demo", "--task", arn,
                           "--reason", "bye")["task"]
        self.assertEqual((stopped["desiredStatus"], stopped["stopCode"], stopped["stoppedReason"],
                          stopped["lastStatus"]), ("STOPPED", "UserInitiated", "bye", "RUNNING"))
        self.assertIn("stoppingAt", stopped)
        self.ecs_client().get_waiter("tasks_stopped").wait(
            cluster="demo", tasks=[arn], WaiterConfig={"Delay": 1, "MaxAttempts": 30})
        final = self.describe_task(arn)
        self.assertEqual((final["lastStatus"], final["stoppedReason"]), ("STOPPED", "bye"))
        self.assertTrue(refused(port))
        # A second stop answers the first one's record and stops nothing again.
        again = self.ecs_client().stop_task(cluster="demo", task=task_id(arn),
                                            reason="again")["task"]
        self.assertEqual((again["stoppedReason"], again["stoppingAt"]),
                         ("bye", final["stoppingAt"]))
        self.assertEqual(self.docker_calls().count(["stop", runtime]), 1)

    def test_task_state_change_events(self):
        sqs, events = self.server.client("sqs"), self.server.client("events")
        url = sqs.create_queue(QueueName="ecs-events")["QueueUrl"]
        queue = sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["QueueArn"])[
            "Attributes"]["QueueArn"]
        events.put_rule(Name="ecs", EventPattern=json.dumps({"source": ["quoravin.ecs"]}))
        events.put_targets(Rule="ecs", Targets=[{"Id": "q", "Arn": queue}])
        arn = self.run_task("idle")[0]["taskArn"]
        self.addCleanup(self.stop, arn)
        self.wait_running([arn])
        seen = []
        times = {}

        def both():
            for message in sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                               WaitTimeSeconds=1).get("Messages", []):
                event = json.loads(message["Body"])
                if event["resources"] == [arn]:
                    self.assertEqual((event["source"], event["detail-type"]),
                                     ("quoravin.ecs", "Task State Change"))
                    seen.append(event["detail"]["status"])
                    times.setdefault(event["detail"]["status"], event["time"])
            return {"PROVISIONING", "RUNNING"} <= set(seen)
        poll(both, deadline=60)
        # A standard queue keeps no order, and the bus sends a pass's events side by side: the
        # order is the events' own times (whole seconds in RFC 3339, so they compare as text).
        self.assertLessEqual(times["PROVISIONING"], times["RUNNING"])


class EcsSlowStartTest(EcsCli, StandinDocker, EcsTasks, ServerTestCase):
    """The relay takes two seconds to start, so a task stays "PROVISIONING" that long."""

    @classmethod
    def prepare_standin(cls):
        super().prepare_standin()
        slow = os.path.join(cls.state, "slow-relay")
        with open(slow, "w") as out:
            out.write(f'#!/bin/sh\nsleep 2\nexec "{RELAY}" "$@"\n')
        os.chmod(slow, 0o755)
        write_state(os.path.join(cls.state, "settings.json"), {"relay": slow})

    def test_stop_while_provisioning(self):
        client = self.ecs_client()
        client.create_cluster(clusterName="default")
        client.register_task_definition(family="web", containerDefinitions=WEB)
        arn = client.run_task(taskDefinition="web")["tasks"][0]["taskArn"]
        stopped = client.stop_task(task=arn, reason="not now")["task"]
        self.assertEqual((stopped["lastStatus"], stopped["desiredStatus"], stopped["stopCode"]),
                         ("PROVISIONING", "STOPPED", "UserInitiated"))
        seen = set()

        def ended():
            task = self.describe_task(arn)
            seen.add(task["lastStatus"])
            return task if task["lastStatus"] == "STOPPED" else None
        task = poll(ended, deadline=30, interval=0.05)
        self.assertNotIn("RUNNING", seen)
        self.assertEqual((task["stopCode"], task["stoppedReason"]), ("UserInitiated", "not now"))
        self.assertEqual(task["stoppingAt"], stopped["stoppingAt"])
        identifier = task_id(arn)
        poll(lambda: not [n for n in self.standin_containers() if identifier in n])
        self.assertFalse(os.path.exists(
            os.path.join(self.server.data_dir, "ecs", "relay", identifier)))


if __name__ == "__main__":
    unittest.main()
