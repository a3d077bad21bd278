"""The ports the server itself listens on are not for workloads: an ECS task whose definition
maps one as its host port, or an RDS instance given one, is refused with the service's own
validation error from the server's first call on (the ECR registry's port is the server's
before any ECR call), so that no workload can answer in the server's place."""
import unittest

from harness import ServerTestCase, error_of


class ReservedPortsTest(ServerTestCase):
    def test_ecs_host_ports_and_rds_ports_of_the_server_are_refused(self):
        ecs, rds = self.server.client("ecs"), self.server.client("rds")
        ecs.create_cluster(clusterName="default")

        def database(identifier, port):
            return rds.create_db_instance(
                DBInstanceIdentifier=identifier, Engine="postgres", DBInstanceClass="db.t3.micro",
                AllocatedStorage=20, MasterUsername="admin", MasterUserPassword="secret123",
                Port=port)

        for name, port in (("registry", self.server.registry_port), ("http", self.server.port)):
            with self.subTest(name):
                ecs.register_task_definition(family=name, networkMode="bridge",
                                             containerDefinitions=[{
                                                 "name": "app", "image": "quoravin-test/http",
                                                 "memory": 64, "portMappings": [
                                                     {"containerPort": 8080, "hostPort": port}]}])
                self.assertEqual(error_of(lambda: ecs.run_task(taskDefinition=name)), (
                    "ClientException",
                    f"Invalid host port {port} for container app: the port is reserved by the "
                    "server.", 400))
                self.assertEqual(error_of(lambda: database("db-" + name, port)), (
                    "InvalidParameterValue",
                    f"Invalid port number: {port}. The port is reserved by the server.", 400))
        self.assertEqual(ecs.list_tasks(cluster="default")["taskArns"], [])
        self.assertEqual(rds.describe_db_instances()["DBInstances"], [])


if __name__ == "__main__":
    unittest.main()
