"""ECS refusals: bad targets and bodies through raw signed requests, bad input through the AWS
CLI and boto3, each leaving nothing stored (a Fargate definition that could not run among it);
and under enforcement "all" a registration that hands over a role the caller may not pass."""
import json
import unittest

import botocore.config
import botocore.exceptions

from ecs_cli import TARGET, EcsCli, signed_json
from harness import REGIONS, ServerTestCase, class_server, close_class_server, plant, session
from test_authorization import iam_settings

CONTAINERS = '[{"name":"app","image":"quoravin-test/http","memory":64}]'


class EcsRefusalsTest(EcsCli, ServerTestCase):

    def stored(self):
        client = self.ecs_client()
        return (client.list_clusters()["clusterArns"],
                client.list_task_definition_families(status="ALL")["families"])

    def test_targets_and_bodies(self):
        cases = [
            ("no target", None, b"x", 400, "UnknownOperationException",
             "Unknown X-Amz-Target ''"),
            ("lower-case prefix", TARGET.lower() + "ListClusters", b"{}", 400,
             "UnknownOperationException",
             f"Unknown X-Amz-Target '{TARGET.lower()}ListClusters'"),
            ("malformed body", TARGET + "ListClusters", b"x", 400, "SerializationException",
             "Malformed JSON: expected value at line 1 column 1"),
            ("lower-case operation", TARGET + "listClusters", b"{}", 400, "InvalidAction",
             "The action listClusters is not supported by ecs"),
            ("unsupported operation", TARGET + "TagResource", b"{}", 400, "InvalidAction",
             "The action TagResource is not supported by ecs"),
            ("no name", TARGET, b"", 400, "InvalidAction",
             "The action  is not supported by ecs"),
            ("service operation", TARGET + "CreateService", b"{}", 400,
             "InvalidParameterException", "serviceName is required."),
        ]
        before = self.stored()
        for label, target, body, status, code, message in cases:
            with self.subTest(label):
                got_status, headers, reply = signed_json(self.server, body, target)
                self.assertEqual((got_status, reply), (status, {"__type": code,
                                                               "message": message}))
                self.assertEqual(headers["x-amzn-errortype"], code)
                self.assertIn("x-amzn-requestid", headers)
        status, _, reply = signed_json(self.server, b"", TARGET + "ListClusters")
        self.assertEqual(status, 200)
        self.assertIn("clusterArns", reply)
        self.assertEqual(self.stored(), before)

    def test_bad_input_stores_nothing(self):
        cases = [
            ("bad cluster name", ("create-cluster", "--cluster-name", "bad.name"),
             "InvalidParameterException",
             "Cluster name must be 1-255 letters, numbers, hyphens and underscores."),
            ("unknown cluster", ("delete-cluster", "--cluster", "nope"),
             "ClusterNotFoundException", "Cluster not found."),
            ("container without memory", ("register-task-definition", "--family", "nomem",
                                          "--container-definitions",
                                          '[{"name":"app","image":"i"}]'),
             "ClientException", "Invalid setting for container 'app'. At least one of "
             "'memory' or 'memoryReservation' must be specified."),
            ("deregister a bare family", ("deregister-task-definition", "--task-definition",
                                          "web"),
             "InvalidParameterException",
             "TaskDefinition must be a family:revision or a full ARN."),
            ("256-byte family", ("register-task-definition", "--family", "f" * 256,
                                 "--container-definitions", CONTAINERS),
             "ClientException", f"Family '{'f' * 256}' is invalid. Up to 255 letters "
             "(uppercase and lowercase), numbers, hyphens, and underscores are allowed."),
        ]
        before = self.stored()
        for label, arguments, code, message in cases:
            with self.subTest(label):
                refusal = self.ecs_refusal(*arguments)
                self.assertEqual((refusal.code, refusal.message), (code, message))
        self.assertEqual(self.stored(), before)
        # boto3 sees the same refusal with its status.
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            self.ecs_client().describe_task_definition(taskDefinition="nope:1")
        error = caught.exception.response
        self.assertEqual((error["ResponseMetadata"]["HTTPStatusCode"], error["Error"]["Code"],
                          error["Error"]["Message"]),
                         (400, "ClientException", "Unable to describe task definition."))

    def test_a_fargate_definition_logging_to_awslogs_needs_an_execution_role(self):
        client = self.ecs_client()
        logged = [{"name": "app", "image": "quoravin-test/http", "memory": 64,
                   "logConfiguration": {"logDriver": "awslogs", "options": {
                       "awslogs-group": "/web", "awslogs-region": REGIONS[0],
                       "awslogs-stream-prefix": "web"}}}]
        role = {"executionRoleArn": "arn:aws:iam::000000000000:role/exec"}
        cases = [  # family, compatibilities, more members, refused
            ("fargate-bare", ["FARGATE"], {}, True),
            ("fargate-both", ["EC2", "FARGATE"], {}, True),
            ("fargate-role", ["FARGATE"], role, False),
            ("ec2-bare", ["EC2"], {}, False),
            ("unstated", [], {}, False),
        ]
        for family, compatibilities, more, refused in cases:
            with self.subTest(family):
                register = lambda: client.register_task_definition(
                    family=family, requiresCompatibilities=compatibilities,
                    containerDefinitions=logged, **more)
                if not refused:
                    self.assertEqual(register()["taskDefinition"]["revision"], 1)
                    continue
                with self.assertRaises(botocore.exceptions.ClientError) as caught:
                    register()
                error = caught.exception.response
                self.assertEqual((error["ResponseMetadata"]["HTTPStatusCode"],
                                  error["Error"]["Code"], error["Error"]["Message"]),
                                 (400, "ClientException", "Fargate requires task definition to "
                                  "have execution role ARN to support log driver awslogs."))
                self.assertNotIn(family, client.list_task_definition_families(
                    status="ALL")["families"])


ECS_ONLY = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": "ecs:*", "Resource": "*"}]})


class EcsPassRoleTest(unittest.TestCase):
    """Under enforcement "all", a user allowed ecs:* but not iam:PassRole."""

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-ecs-authz-", iam=iam_settings("all")) as data_dir:
            cls.server.start().stop()  # makes the data directory and its master key
            cls.alice = plant("user", data_dir, "alice")
            cls.server.start()
        root = cls.server.client("iam")
        root.put_user_policy(UserName="alice", PolicyName="ecs", PolicyDocument=ECS_ONLY)

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def test_role_needs_pass_role(self):
        ecs = session().client(
            "ecs", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=self.alice["key"], aws_secret_access_key=self.alice["secret"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        containers = json.loads(CONTAINERS)
        registered = ecs.register_task_definition(family="plain",
                                                  containerDefinitions=containers)
        self.assertEqual(registered["taskDefinition"]["revision"], 1)
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            ecs.register_task_definition(
                family="roled", containerDefinitions=containers,
                taskRoleArn="arn:aws:iam::000000000000:role/task")
        self.assertEqual(caught.exception.response["ResponseMetadata"]["HTTPStatusCode"], 403)
        self.assertEqual(ecs.list_task_definition_families(status="ALL")["families"], ["plain"])


if __name__ == "__main__":
    unittest.main()
