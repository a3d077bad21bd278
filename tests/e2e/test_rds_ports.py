"""A database instance keeps its port while it is stopped, on the real engine (skipped without
it, failed under CI): nothing listens there then, yet an ECS task whose host port it is is refused
as one on the server's own ports is, and so is a second instance asking for it; the instance
then starts again on that port and takes the master user's logins there, from the host's psql.
"""
import os
import shutil
import subprocess
import unittest

from ecs_cli import ENGINE_IMAGE, EngineTasks, ecs_client
from harness import error_of, in_ci, poll
from rds_calls import EngineServer

PASSWORD = "S3cret-pw"


class RdsPortsEngineTest(EngineTasks, EngineServer, unittest.TestCase):
    """Identifiers of this module's own: an instance's container is named after it on the one
    engine that other modules' servers use at the same time."""

    def setUp(self):
        super().setUp()
        if shutil.which("psql") is None:
            (self.fail if in_ci() else self.skipTest)("no psql on the host")

    def logs_in(self, port):
        """Whether the master user's `select 1` answers on 127.0.0.1:`port`."""
        run = subprocess.run(
            ["psql", "-h", "127.0.0.1", "-p", str(port), "-U", "admin1", "-d", "postgres",
             "-tAc", "select 1"], capture_output=True, text=True, timeout=60,
            env=dict(os.environ, PGPASSWORD=PASSWORD, PGCONNECT_TIMEOUT="10"))
        return run.returncode == 0 and run.stdout.strip() == "1"

    def stopped(self, identifier):
        """The endpoint of a new instance (no Port: a free one is picked for it), once it has
        taken a login there and then stopped."""
        self.create(identifier)
        endpoint = self.wait_available([identifier])[identifier]["Endpoint"]
        poll(lambda: self.logs_in(endpoint["Port"]), deadline=60, interval=0.5)
        self.cli("stop-db-instance", "--db-instance-identifier", identifier)
        self.assertEqual(self.wait_status(identifier, "stopped")["Endpoint"], endpoint)
        self.assertFalse(self.logs_in(endpoint["Port"]))
        return endpoint

    def starts_again(self, identifier, endpoint):
        self.cli("start-db-instance", "--db-instance-identifier", identifier)
        self.assertEqual(self.wait_available([identifier])[identifier]["Endpoint"], endpoint)
        poll(lambda: self.logs_in(endpoint["Port"]), deadline=60, interval=0.5)

    def test_a_task_is_refused_a_stopped_instances_port(self):
        endpoint = self.stopped("port-keeper")
        port = endpoint["Port"]
        ecs = ecs_client(self.server)
        ecs.create_cluster(clusterName="default")
        ecs.register_task_definition(family="squatter", networkMode="bridge",
                                     containerDefinitions=[{
                                         "name": "app", "image": ENGINE_IMAGE, "memory": 64,
                                         "entryPoint": ["/bin/busybox"],
                                         "command": ["httpd", "-f", "-p", "8080"],
                                         "portMappings": [
                                             {"containerPort": 8080, "hostPort": port}]}])
        self.assertEqual(error_of(lambda: ecs.run_task(taskDefinition="squatter")), (
            "ClientException",
            f"Invalid host port {port} for container app: the port is reserved by the server.",
            400))
        for status in ("RUNNING", "STOPPED"):
            self.assertEqual(
                ecs.list_tasks(cluster="default", desiredStatus=status)["taskArns"], [])
        self.starts_again("port-keeper", endpoint)

    def test_a_second_instance_is_refused_a_stopped_instances_port(self):
        endpoint = self.stopped("port-holder")
        port = endpoint["Port"]
        self.assertEqual(self.cli_refusal("create-db-instance", "--db-instance-identifier",
                                          "port-taker", "--engine", "postgres",
                                          "--db-instance-class", "db.t3.micro",
                                          "--allocated-storage", "20", "--master-username",
                                          "admin1", "--master-user-password", PASSWORD,
                                          "--port", str(port)),
                         ("InvalidParameterValue",
                          f"Invalid port number: {port}. The port is held by another DB "
                          "instance."))
        self.assertNotIn("port-taker", [i["DBInstanceIdentifier"] for i in self.described()])
        self.starts_again("port-holder", endpoint)

if __name__ == "__main__":
    unittest.main()
