"""ECS services through the AWS CLI v1 and boto3, in the stand-in docker: a service keeps its
desired count of tasks of its current definition (on each request that awaits a pass, and every
10 seconds without one), scales down from the greatest task ARN, replaces every task of an old
definition at once, drains and retires on deletion; and the requests it refuses store nothing.
ListServices answers 10 services a page unless asked for another page size."""
import unittest

from ecs_cli import EcsCli, EcsTasks, StandinDocker, ecs_cli
from harness import ACCOUNT_ID, REGIONS, ServerTestCase, poll
from test_ecs_tasks import container

REGION = REGIONS[0]
PREFIX = f"arn:aws:ecs:{REGION}:{ACCOUNT_ID}:"
WAIT = {"Delay": 1, "MaxAttempts": 60}


class EcsServicesTest(EcsCli, StandinDocker, EcsTasks, ServerTestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.ecs_call("create-cluster", "--cluster-name", "demo")
            # Two revisions of web: the services start on web:2.
            for _ in range(2):
                cls.ecs_call("register-task-definition", "--family", "web",
                             "--container-definitions", container("quoravin-test/sleep"))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def ecs_call(cls, *arguments):
        return ecs_cli(cls.server.endpoint, cls.server.access_key, cls.server.secret_key,
                       *arguments)

    def service_tasks(self, *filters):
        return self.ecs("list-tasks", "--cluster", "demo", *filters)["taskArns"]

    def cluster_counts(self):
        """(running, pending) of the demo cluster: DescribeClusters runs no pass."""
        [cluster] = self.ecs_client().describe_clusters(clusters=["demo"])["clusters"]
        return cluster["runningTasksCount"], cluster["pendingTasksCount"]

    def test_a_service_keeps_its_tasks_then_drains(self):
        client = self.ecs_client()
        created = self.ecs("create-service", "--cluster", "demo", "--service-name", "web",
                           "--task-definition", "web", "--desired-count", "2")["service"]
        self.assertEqual((created["status"], created["runningCount"], created["pendingCount"]),
                         ("ACTIVE", 0, 2))
        self.assertEqual(created["taskDefinition"], PREFIX + "task-definition/web:2")
        [deployment] = created["deployments"]
        self.assertRegex(deployment["id"], r"^ecs-svc/[0-9a-f]{32}$")
        self.assertEqual(deployment["status"], "PRIMARY")
        marker = deployment["id"]
        client.get_waiter("services_stable").wait(cluster="demo", services=["web"],
                                                  WaiterConfig=WAIT)

        by_marker = self.service_tasks("--started-by", marker)
        self.assertEqual(len(by_marker), 2)
        self.assertEqual(self.service_tasks("--service-name", "web"), by_marker)
        self.assertEqual(self.service_tasks("--service-name", "nope"), [])

        # Scaling down stops the greatest ARN.
        self.ecs("update-service", "--cluster", "demo", "--service", "web",
                 "--desired-count", "1")
        [stopped] = client.describe_tasks(cluster="demo", tasks=[by_marker[1]])["tasks"]
        self.assertEqual(stopped["desiredStatus"], "STOPPED")
        self.assertEqual(stopped["stopCode"], "ServiceSchedulerInitiated")
        self.assertEqual(stopped["stoppedReason"],
                         f"Scaling activity initiated by (deployment {marker})")
        self.until_stopped(by_marker[1], cluster="demo")
        self.assertEqual(self.service_tasks("--service-name", "web"), by_marker[:1])

        # Stopped by hand, then only requests that run no pass: the periodic pass replaces it.
        self.ecs("stop-task", "--cluster", "demo", "--task", by_marker[0])
        known = {arn.rsplit("/", 1)[-1] for arn in by_marker}

        def launched_tasks():
            # The task identifiers of the app containers the stand-in was asked to run.
            names = [argv[argv.index("--name") + 1] for argv in self.docker_calls()
                     if argv[:1] == ["run"] and "--name" in argv]
            return {name[len("quoravin-ecs-"):][:32] for name in names
                    if name.startswith("quoravin-ecs-") and not name.endswith(".relay")}

        def replaced():
            # A task the service had not run before, and it alone running.
            return bool(launched_tasks() - known) and self.cluster_counts() == (1, 0)
        poll(replaced, deadline=40)
        [fresh] = self.service_tasks("--service-name", "web")
        self.assertNotEqual(fresh, by_marker[0])

        # A new definition: every old task stopped and the new ones launched in one pass.
        self.ecs("register-task-definition", "--family", "web", "--container-definitions",
                 container("quoravin-test/sleep"))
        moved = self.ecs("update-service", "--cluster", "demo", "--service", "web",
                         "--task-definition", "web:3", "--desired-count", "2")["service"]
        self.assertEqual((moved["taskDefinition"], moved["pendingCount"]),
                         (PREFIX + "task-definition/web:3", 2))
        current = self.service_tasks("--service-name", "web")
        self.assertNotIn(fresh, current)
        [old] = client.describe_tasks(cluster="demo", tasks=[fresh])["tasks"]
        self.assertEqual(old["desiredStatus"], "STOPPED")
        for task in client.describe_tasks(cluster="demo", tasks=current)["tasks"]:
            self.assertEqual(task["taskDefinitionArn"], PREFIX + "task-definition/web:3")
        client.get_waiter("services_stable").wait(cluster="demo", services=["web"],
                                                  WaiterConfig=WAIT)

        refusal = self.ecs_refusal("delete-cluster", "--cluster", "demo")
        self.assertEqual(refusal.code, "ClusterContainsServicesException")

        deleted = self.ecs("delete-service", "--cluster", "demo", "--service", "web",
                           "--force")["service"]
        self.assertEqual((deleted["status"], deleted["desiredCount"]), ("DRAINING", 0))
        client.get_waiter("services_inactive").wait(cluster="demo", services=["web"],
                                                    WaiterConfig=WAIT)
        [gone] = self.ecs("describe-services", "--cluster", "demo",
                          "--services", "web")["services"]
        self.assertEqual(gone["status"], "INACTIVE")
        self.assertEqual(self.ecs("list-services", "--cluster", "demo")["serviceArns"], [])

        again = self.ecs("create-service", "--cluster", "demo", "--service-name", "web",
                         "--task-definition", "web", "--desired-count", "0")["service"]
        self.assertEqual(again["status"], "ACTIVE")
        self.assertNotEqual(again["deployments"][0]["id"], marker)
        self.ecs("delete-service", "--cluster", "demo", "--service", "web")

    def test_bad_requests_store_nothing(self):
        self.ecs("create-service", "--cluster", "demo", "--service-name", "kept",
                 "--task-definition", "web", "--desired-count", "1")
        cases = [
            (["create-service", "--service-name", "n", "--task-definition", "web",
              "--desired-count", "-1"],
             "InvalidParameterException", "desiredCount must be greater than or equal to 0."),
            (["create-service", "--service-name", "n", "--task-definition", "web"],
             "InvalidParameterException", "desiredCount is required."),
            (["create-service", "--service-name", "kept", "--task-definition", "web",
              "--desired-count", "3"],
             "InvalidParameterException", "Creation of service was not idempotent."),
            (["create-service", "--service-name", "a.b", "--task-definition", "web",
              "--desired-count", "1"],
             "InvalidParameterException",
             "Service name must be 1-255 letters, numbers, hyphens and underscores."),
            (["delete-service", "--service", "kept"],
             "InvalidParameterException",
             "The service cannot be stopped while it is scaled above 0."),
            (["update-service", "--service", "nope", "--desired-count", "1"],
             "ServiceNotFoundException", "Service not found."),
        ]
        for arguments, code, message in cases:
            with self.subTest(arguments=arguments):
                refusal = self.ecs_refusal(*arguments[:1], "--cluster", "demo", *arguments[1:])
                self.assertEqual((refusal.code, refusal.message), (code, message))
        self.assertEqual(self.ecs("list-services", "--cluster", "demo")["serviceArns"],
                         [PREFIX + "service/demo/kept"])
        [kept] = self.ecs("describe-services", "--cluster", "demo",
                          "--services", "kept")["services"]
        self.assertEqual(kept["desiredCount"], 1)

        # A draining service is no longer found for an update.
        self.ecs("delete-service", "--cluster", "demo", "--service", "kept", "--force")
        refusal = self.ecs_refusal("update-service", "--cluster", "demo", "--service", "kept",
                                   "--desired-count", "1")
        self.assertEqual(refusal.code, "ServiceNotFoundException")
        self.ecs_client().get_waiter("services_inactive").wait(
            cluster="demo", services=["kept"], WaiterConfig=WAIT)

    def test_services_are_listed_ten_to_a_page_unless_asked(self):
        client = self.ecs_client()
        client.create_cluster(clusterName="listed")
        made = sorted(client.create_service(cluster="listed", serviceName=f"svc-{n:02}",
                                            taskDefinition="web", desiredCount=0)
                      ["service"]["serviceArn"] for n in range(12))
        first = client.list_services(cluster="listed")
        self.assertEqual(len(first["serviceArns"]), 10)
        rest = client.list_services(cluster="listed", nextToken=first["nextToken"])
        self.assertNotIn("nextToken", rest)
        self.assertEqual(sorted(first["serviceArns"] + rest["serviceArns"]), made)
        # Asked for more, one page holds them all.
        whole = client.list_services(cluster="listed", maxResults=100)
        self.assertNotIn("nextToken", whole)
        self.assertEqual(sorted(whole["serviceArns"]), made)


if __name__ == "__main__":
    unittest.main()
