"""RunTask under enforcement "all" through boto3, in the stand-in docker: a caller allowed ecs:*
launches a definition without roles, is refused one whose task role it may not pass (and no task
is recorded), and launches it once it may pass that role."""
import json
import unittest

import botocore.config
import botocore.exceptions

from ecs_cli import StandinDocker
from harness import ACCOUNT_ID, REGIONS, class_server, close_class_server, plant, session
from test_authorization import iam_settings

CONTAINERS = [{"name": "app", "image": "quoravin-test/sleep", "memory": 64}]
ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/task"


def policy(*statements):
    return json.dumps({"Version": "2012-10-17", "Statement": list(statements)})


class EcsRunTaskRolesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.server_config, cls.server_env = None, None
        StandinDocker.prepare_standin.__func__(cls)
        try:
            with class_server(cls, "quoravin-ecs-roles-", iam=iam_settings("all"),
                              **cls.server_config) as data_dir:
                cls.server.env.update(cls.server_env)
                cls.server.start().stop()  # makes the data directory and its master key
                cls.alice = plant("user", data_dir, "alice")
                cls.server.start()
        except BaseException:
            StandinDocker.clear_standin.__func__(cls)
            raise
        root = cls.server.client("iam")
        root.put_user_policy(UserName="alice", PolicyName="ecs", PolicyDocument=policy(
            {"Effect": "Allow", "Action": "ecs:*", "Resource": "*"}))
        cls.root = cls.server.client("ecs")
        cls.root.create_cluster()
        cls.root.register_task_definition(family="plain", containerDefinitions=CONTAINERS)
        cls.root.register_task_definition(family="roled", containerDefinitions=CONTAINERS,
                                          taskRoleArn=ROLE)

    @classmethod
    def tearDownClass(cls):
        try:
            close_class_server(cls)
        finally:
            StandinDocker.clear_standin.__func__(cls)

    def alice_ecs(self):
        return session().client(
            "ecs", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=self.alice["key"], aws_secret_access_key=self.alice["secret"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

    def test_run_task_needs_pass_role_on_the_definitions_role(self):
        ecs = self.alice_ecs()
        plain = ecs.run_task(taskDefinition="plain")["tasks"]
        self.assertEqual([t["lastStatus"] for t in plain], ["PROVISIONING"])

        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            ecs.run_task(taskDefinition="roled", count=2)
        error = caught.exception.response
        self.assertEqual((error["ResponseMetadata"]["HTTPStatusCode"], error["Error"]["Code"]),
                         (403, "AccessDeniedException"))
        listed = self.root.list_tasks()["taskArns"] + \
            self.root.list_tasks(desiredStatus="STOPPED")["taskArns"]
        self.assertEqual(listed, [plain[0]["taskArn"]])

        self.server.client("iam").put_user_policy(
            UserName="alice", PolicyName="pass", PolicyDocument=policy(
                {"Effect": "Allow", "Action": "iam:PassRole", "Resource": ROLE}))
        roled = ecs.run_task(taskDefinition="roled")["tasks"]
        self.assertEqual([t["taskDefinitionArn"] for t in roled],
                         [f"arn:aws:ecs:{REGIONS[0]}:{ACCOUNT_ID}:task-definition/roled:1"])
        for task in plain + roled:
            self.root.stop_task(task=task["taskArn"])


if __name__ == "__main__":
    unittest.main()
