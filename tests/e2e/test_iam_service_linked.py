"""Service-linked roles as real clients use them: the AWS CLI and boto3 create the roles of the
supported services with their fixed trust and built-in policy, the ordinary role operations leave
them alone, and DeleteServiceLinkedRole hands back a task whose status reaches SUCCEEDED. Tasks a
stop left in progress (planted with catalog_tool) are completed after the next start."""

import json
import shutil
import time
import unittest
import urllib.parse

from harness import ServerTestCase, class_server, close_class_server
from test_iam_api import NS, raw_call
from test_iam_roles import aws_iam, refusal
from test_iam_state import catalog

ECS_TRUST = ('{"Statement":[{"Action":"sts:AssumeRole","Effect":"Allow","Principal":'
             '{"Service":"ecs.amazonaws.com"}}],"Version":"2012-10-17"}')
ECS_POLICY = "arn:aws:iam::aws:policy/aws-service-role/AmazonECSServiceRolePolicy"


def settled(iam, task_id, patience=30):
    """The deletion status once it has left IN_PROGRESS."""
    deadline = time.monotonic() + patience
    while True:
        status = iam.get_service_linked_role_deletion_status(DeletionTaskId=task_id)
        if status["Status"] != "IN_PROGRESS" or time.monotonic() > deadline:
            return status
        time.sleep(0.1)


class ServiceLinkedRoles(ServerTestCase):
    def setUp(self):
        self.iam = self.server.client("iam")

    def aws(self, *args, ok=True):
        return aws_iam(self, self.server, *args, ok=ok)

    @unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
    def test_the_ecs_role_is_made_and_deleted_through_a_task(self):
        role = self.aws("create-service-linked-role",
                        "--aws-service-name", "ecs.amazonaws.com")["Role"]
        self.assertEqual((role["RoleName"], role["Path"]),
                         ("AWSServiceRoleForECS", "/aws-service-role/ecs.amazonaws.com/"))
        self.assertEqual(role["AssumeRolePolicyDocument"], json.loads(ECS_TRUST))
        attached = self.iam.list_attached_role_policies(RoleName="AWSServiceRoleForECS")
        self.assertEqual([p["PolicyArn"] for p in attached["AttachedPolicies"]], [ECS_POLICY])

        # The trust text as stored, and the policy document as AWS publishes it, byte for byte.
        _, reply = raw_call(self.server, {"Action": "GetRole", "RoleName": "AWSServiceRoleForECS"})
        stored = reply.find(".//iam:AssumeRolePolicyDocument", NS).text
        self.assertEqual(urllib.parse.unquote(stored), ECS_TRUST)
        _, reply = raw_call(self.server, {"Action": "GetPolicyVersion", "PolicyArn": ECS_POLICY,
                                          "VersionId": "v1"})
        document = urllib.parse.unquote(reply.find(".//iam:Document", NS).text)
        self.assertEqual(len(document.encode()), 6202)
        self.assertTrue(document.startswith('{\n  "Version": "2012-10-17",\n  "Statement": ['))

        self.assertIn("UnmodifiableEntity",
                      self.aws("delete-role", "--role-name", "AWSServiceRoleForECS", ok=False))
        task = self.aws("delete-service-linked-role",
                        "--role-name", "AWSServiceRoleForECS")["DeletionTaskId"]
        self.assertTrue(task.startswith("task/aws-service-role/AWSServiceRoleForECS/"), task)
        self.assertEqual(settled(self.iam, task)["Status"], "SUCCEEDED")
        self.assertEqual(refusal(lambda: self.iam.get_role(RoleName="AWSServiceRoleForECS"))[0],
                         404)
        self.assertEqual(self.iam.get_policy(PolicyArn=ECS_POLICY)["Policy"]["PolicyName"],
                         "AmazonECSServiceRolePolicy")

    def test_bad_input_is_refused_exactly_and_changes_nothing(self):
        iam = self.iam
        iam.create_role(RoleName="app", AssumeRolePolicyDocument=json.dumps(
            {"Version": "2012-10-17",
             "Statement": [{"Effect": "Allow", "Principal": {"Service": "ec2.amazonaws.com"},
                            "Action": "sts:AssumeRole"}]}))
        iam.create_service_linked_role(AWSServiceName="elasticloadbalancing.amazonaws.com")
        linked = "AWSServiceRoleForElasticLoadBalancing"
        before = iam.list_roles()["Roles"]
        cases = [
            ("an unsupported service",
             lambda: iam.create_service_linked_role(AWSServiceName="lambda.amazonaws.com"),
             (400, "InvalidInput", "Unsupported service for service-linked roles")),
            ("a suffix for rds",
             lambda: iam.create_service_linked_role(AWSServiceName="rds.amazonaws.com",
                                                    CustomSuffix="x"),
             (400, "InvalidInput", "This service does not support a custom suffix")),
            ("a 36-byte autoscaling suffix",
             lambda: iam.create_service_linked_role(AWSServiceName="autoscaling.amazonaws.com",
                                                    CustomSuffix="s" * 36),
             (400, "ValidationError", "Invalid IAM entity name")),
            ("deleting an ordinary role",
             lambda: iam.delete_service_linked_role(RoleName="app"),
             (400, "InvalidInput", "Role is not a service-linked role")),
            ("an inline policy on a service-linked role",
             lambda: iam.put_role_policy(RoleName=linked, PolicyName="p", PolicyDocument=json.dumps(
                 {"Statement": {"Effect": "Allow", "Action": "*", "Resource": "*"}})),
             (400, "UnmodifiableEntity",
              "Service-linked roles cannot be modified with this operation")),
            ("a task id of 1001 characters",
             lambda: iam.get_service_linked_role_deletion_status(DeletionTaskId="t" * 1001),
             (400, "ValidationError", "Invalid service-linked deletion task ID")),
            ("an account setting is no task",
             lambda: iam.get_service_linked_role_deletion_status(DeletionTaskId="password_policy"),
             (404, "NoSuchEntity",
              "The deletion task with name password_policy cannot be found.")),
        ]
        for name, call, expected in cases:
            with self.subTest(name):
                self.assertEqual(refusal(call), expected)
        self.assertEqual(iam.list_roles()["Roles"], before)
        self.assertEqual(iam.list_role_policies(RoleName=linked)["PolicyNames"], [])


class DeletionAcrossRestart(unittest.TestCase):
    """Deletion tasks left IN_PROGRESS, as a kill between a task and its completion leaves them,
    are completed at the next start."""

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-linked-") as data_dir:
            cls.data_dir = data_dir

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def test_tasks_left_in_progress_end_at_the_next_start(self):
        self.server.start()
        iam = self.server.client("iam")
        ecs = iam.create_service_linked_role(AWSServiceName="ecs.amazonaws.com")["Role"]
        rds = iam.create_service_linked_role(AWSServiceName="rds.amazonaws.com")["Role"]
        self.assertEqual(self.server.stop(), 0)

        document = json.loads(catalog("load", self.data_dir))
        state = document["state"]
        prefix = "task/aws-service-role/"
        settings = state.setdefault("account_settings", {})
        settings[prefix + "AWSServiceRoleForECS/00000000000000001"] = {
            "role": "AWSServiceRoleForECS", "role_id": ecs["RoleId"], "status": "IN_PROGRESS"}
        settings[prefix + "AWSServiceRoleForRDS/00000000000000002"] = {
            "role": "AWSServiceRoleForRDS", "role_id": rds["RoleId"], "status": "IN_PROGRESS"}
        state.setdefault("instance_profiles", {})["db"] = {
            "arn": f"arn:aws:iam::{document['account']}:instance-profile/db",
            "created": "2026-01-01T00:00:00Z", "id": "AIPA00000000000000001", "name": "db",
            "path": "/", "roles": ["AWSServiceRoleForRDS"], "tags": []}
        catalog("save", self.data_dir, json.dumps(document))

        self.server.start()
        iam = self.server.client("iam")
        self.assertEqual(
            settled(iam, prefix + "AWSServiceRoleForECS/00000000000000001")["Status"],
            "SUCCEEDED")
        failed = settled(iam, prefix + "AWSServiceRoleForRDS/00000000000000002")
        self.assertEqual((failed["Status"], failed["Reason"]["Reason"]),
                         ("FAILED", "Role still has dependent instance profiles or policies"))
        self.assertEqual(refusal(lambda: iam.get_role(RoleName="AWSServiceRoleForECS"))[0], 404)
        self.assertEqual(iam.get_role(RoleName="AWSServiceRoleForRDS")["Role"]["RoleId"],
                         rds["RoleId"])


if __name__ == "__main__":
    unittest.main()
