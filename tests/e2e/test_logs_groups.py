"""CloudWatch Logs groups, streams, retention, deletion protection, resource policies and tags
with the AWS CLI and boto3 under enforcement "all": the replies real clients read, the exact
refusals of bad input, the paginator, a user held to one group, and the state after a restart and
after SIGKILLs while eight writers create groups and streams."""

import json
import shutil
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, ServerTestCase, kill_during_writes, session
from iam_cli import CliError, aws_cli
from test_authorization import iam_settings

REGION = REGIONS[0]
GROUP_ARN = f"arn:aws:logs:{REGION}:{ACCOUNT_ID}:log-group:"


def error_of(call, *args, **kwargs):
    """(code, message) of a boto3 call that must fail."""
    try:
        call(*args, **kwargs)
    except botocore.exceptions.ClientError as error:
        return error.response["Error"]["Code"], error.response["Error"]["Message"]
    raise AssertionError(f"{call} succeeded")


class LogsGroupsTest(ServerTestCase):
    server_config = {"iam": iam_settings("all")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.logs = cls.server.client("logs")
        # Past the client's own checks, to see the server's answers to bad input.
        cls.unchecked = cls.server.client("logs", parameter_validation=False)

    def cli(self, *arguments, key=None):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        access, secret = key or (self.server.access_key, self.server.secret_key)
        return aws_cli(self.server.endpoint, access, secret, "logs", *arguments)

    def cli_refusal(self, *arguments):
        with self.assertRaises(CliError) as caught:
            self.cli(*arguments)
        return caught.exception.stderr

    def signed(self, target, body):
        """(status, reply) of a root-signed call with this "x-amz-target"."""
        request = botocore.awsrequest.AWSRequest(
            method="POST", url=self.server.endpoint + "/", data=json.dumps(body).encode(),
            headers={"X-Amz-Target": target, "Content-Type": "application/x-amz-json-1.1"})
        botocore.auth.SigV4Auth(
            botocore.credentials.Credentials(self.server.access_key, self.server.secret_key),
            "logs", REGION).add_auth(request)
        prepared = request.prepare()
        status, _, reply = self.server.request("POST", "/", body=prepared.body,
                                               headers=dict(prepared.headers))
        return status, json.loads(reply) if reply else None

    def test_the_cli_manages_groups_and_everything_survives_a_restart(self):
        self.assertIsNone(self.cli("create-log-group", "--log-group-name", "/app/web",
                                   "--tags", "team=a"))
        self.assertIn("ResourceAlreadyExistsException",
                      self.cli_refusal("create-log-group", "--log-group-name", "/app/web"))
        self.assertIn("Log resource already exists",
                      self.cli_refusal("create-log-group", "--log-group-name", "/app/web"))
        self.cli("put-retention-policy", "--log-group-name", "/app/web",
                 "--retention-in-days", "7")
        for stream in ("s1", "s2", "s3"):
            self.cli("create-log-stream", "--log-group-name", "/app/web",
                     "--log-stream-name", stream)
        self.cli("put-log-group-deletion-protection", "--log-group-identifier", "/app/web",
                 "--deletion-protection-enabled")
        refusal = self.cli_refusal("delete-log-group", "--log-group-name", "/app/web")
        self.assertIn("OperationAbortedException", refusal)
        self.assertIn("Deletion protection is enabled", refusal)
        policy = json.dumps({"Version": "2012-10-17", "Statement": [{
            "Effect": "Allow", "Principal": {"Service": "events.amazonaws.com"},
            "Action": "logs:PutLogEvents", "Resource": GROUP_ARN + "/app/*"}]})
        stored = self.cli("put-resource-policy", "--policy-name", "events",
                          "--policy-document", policy)["resourcePolicy"]
        self.assertEqual((stored["policyName"], stored["policyScope"], stored["policyDocument"]),
                         ("events", "ACCOUNT", policy))
        self.cli("tag-resource", "--resource-arn", GROUP_ARN + "/app/web:*", "--tags", "stage=prod")

        def reads():
            groups = self.cli("describe-log-groups", "--log-group-name-prefix", "/app")["logGroups"]
            streams = self.cli("describe-log-streams", "--log-group-identifier",
                               GROUP_ARN + "/app/web:*", "--descending")["logStreams"]
            tags = self.cli("list-tags-for-resource", "--resource-arn", GROUP_ARN + "/app/web")
            policies = self.logs.describe_resource_policies()["resourcePolicies"]
            return groups, streams, tags, policies

        before = reads()
        groups, streams, tags, policies = before
        self.assertEqual(len(groups), 1)
        group = groups[0]
        self.assertEqual((group["arn"], group["logGroupArn"]),
                         (GROUP_ARN + "/app/web:*", GROUP_ARN + "/app/web"))
        self.assertEqual((group["logGroupClass"], group["retentionInDays"], group["storedBytes"],
                          group["deletionProtectionEnabled"]), ("STANDARD", 7, 0, True))
        self.assertEqual([s["logStreamName"] for s in streams], ["s3", "s2", "s1"])
        self.assertEqual(streams[0]["arn"], GROUP_ARN + "/app/web:log-stream:s3")
        self.assertEqual(tags, {"tags": {"stage": "prod", "team": "a"}})
        self.assertEqual([p["policyName"] for p in policies], ["events"])

        self.server.stop()
        self.server.start()
        self.assertEqual(reads(), before)
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        self.assertEqual(reads(), before)
        # Unprotected, the group goes with its streams.
        self.logs.put_log_group_deletion_protection(logGroupIdentifier=GROUP_ARN + "/app/web",
                                                    deletionProtectionEnabled=False)
        self.logs.delete_log_group(logGroupName="/app/web")
        self.assertEqual(self.logs.describe_log_groups(logGroupNamePrefix="/app/web")["logGroups"],
                         [])

    def test_the_paginator_yields_every_group_once(self):
        for index in range(120):
            self.logs.create_log_group(logGroupName=f"/paged/g{index:03}")
        self.logs.create_log_group(logGroupName="/pagedx")
        pages = list(self.logs.get_paginator("describe_log_groups").paginate(
            logGroupNamePrefix="/paged/"))
        self.assertEqual([len(page["logGroups"]) for page in pages], [50, 50, 20])
        names = [group["logGroupName"] for page in pages for group in page["logGroups"]]
        self.assertEqual(names, [f"/paged/g{index:03}" for index in range(120)])
        token = pages[0]["nextToken"]
        self.assertEqual(error_of(self.logs.describe_log_groups, logGroupNamePrefix="/paged/g1",
                                  nextToken=token),
                         ("InvalidParameterException",
                          "Pagination token expired or belongs to another query"))

    def test_bad_input_is_refused_exactly_and_stores_nothing(self):
        self.logs.create_log_group(logGroupName="/bad/web")
        big = "x" * (5121 - len('{"Statement":[],"x":""}'))
        tags = {f"k{index}": "v" for index in range(50)}
        self.logs.create_log_group(logGroupName="/bad/tagged", tags=tags)
        policies = [f"p{index}" for index in range(10)]
        for name in policies:
            self.logs.put_resource_policy(policyName=name,
                                          policyDocument='{"Statement":[]}')
            self.addCleanup(self.logs.delete_resource_policy, policyName=name)
        cases = [
            ("create_log_group", {"logGroupName": "aws/x"},
             "InvalidParameterException", "Invalid logGroupName"),
            ("create_log_group", {"logGroupName": "a" * 513},
             "InvalidParameterException", "Invalid logGroupName"),
            ("put_retention_policy", {"logGroupName": "/bad/web", "retentionInDays": 2},
             "InvalidParameterException", "Unsupported retentionInDays"),
            ("describe_log_groups", {"limit": 51}, "InvalidParameterException", "Invalid limit"),
            ("create_log_group", {"logGroupName": "/bad/kms", "kmsKeyId": "key"},
             "UnsupportedOperationException", "KMS encrypted groups require a KMS adapter"),
            ("describe_log_groups", {"logGroupNamePrefix": "/b", "logGroupNamePattern": "bad"},
             "InvalidParameterException", "Specify prefix or pattern, not both"),
            ("associate_kms_key", {"logGroupName": "/bad/web", "kmsKeyId": "key"},
             "UnsupportedOperationException",
             "This operation requires a delivery, metrics, encryption or export adapter"),
            ("put_resource_policy", {"policyName": "p10", "policyDocument": '{"Statement":[]}'},
             "LimitExceededException", "At most 10 resource policies"),
            ("put_resource_policy",
             {"policyName": "p0", "policyDocument": '{"Statement":[],"x":"' + big + '"}'},
             "InvalidParameterException", "Invalid policy document"),
            ("tag_resource", {"resourceArn": GROUP_ARN + "/bad/tagged", "tags": {"k50": "v"}},
             "InvalidParameterException", "At most 50 tags"),
            ("put_log_events", {"logGroupName": "/bad/web", "logStreamName": "s",
                                "logEvents": [{"timestamp": 1, "message": "m"}]},
             "ResourceNotFoundException", "Log resource does not exist in this region"),
        ]
        before = self.logs.describe_log_groups(logGroupNamePrefix="/bad")["logGroups"]
        for operation, params, code, message in cases:
            with self.subTest(operation=operation, params=str(params)[:80]):
                self.assertEqual(error_of(getattr(self.unchecked, operation), **params),
                                 (code, message))
        self.assertEqual(self.logs.describe_log_groups(logGroupNamePrefix="/bad")["logGroups"],
                         before)
        self.assertEqual(len(self.logs.list_tags_for_resource(
            resourceArn=GROUP_ARN + "/bad/tagged")["tags"]), 50)
        self.assertEqual(sorted(p["policyName"] for p in
                                self.logs.describe_resource_policies()["resourcePolicies"]),
                         policies)
        # A raw body, as no SDK would send it.
        self.assertEqual(self.signed("Logs_20140328.DescribeLogGroups", {"limit": 0}),
                         (400, {"__type": "InvalidParameterException",
                                "message": "Invalid limit"}))

    def test_a_user_allowed_one_group_is_refused_another(self):
        iam = self.server.client("iam")
        iam.create_user(UserName="log-reader")
        key = iam.create_access_key(UserName="log-reader")["AccessKey"]
        iam.put_user_policy(UserName="log-reader", PolicyName="one-group", PolicyDocument=json.dumps(
            {"Version": "2012-10-17", "Statement": [{
                "Effect": "Allow", "Action": "logs:DescribeLogStreams",
                "Resource": GROUP_ARN + "/authz/web:*"}]}))
        for name in ("/authz/web", "/authz/other"):
            self.logs.create_log_group(logGroupName=name)
            self.logs.create_log_stream(logGroupName=name, logStreamName="s")
        user = session().client(
            "logs", region_name=REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        self.assertEqual([s["logStreamName"] for s in
                          user.describe_log_streams(logGroupName="/authz/web")["logStreams"]],
                         ["s"])
        for call, params in ((user.describe_log_streams, {"logGroupName": "/authz/other"}),
                             (user.describe_log_streams,
                              {"logGroupIdentifier": GROUP_ARN + "/authz/other"}),
                             (user.create_log_stream,
                              {"logGroupName": "/authz/web", "logStreamName": "t"})):
            try:
                call(**params)
                self.fail(f"{params} was allowed")
            except botocore.exceptions.ClientError as error:
                self.assertEqual(error.response["ResponseMetadata"]["HTTPStatusCode"], 403)
                self.assertEqual(error.response["Error"]["Code"], "AccessDeniedException")

    def test_every_acknowledged_group_and_stream_survives_sigkill(self):
        def write(client, name):
            group = f"/kill/r{self.round}/{name}"
            client.create_log_group(logGroupName=group)
            client.create_log_stream(logGroupName=group, logStreamName="s")
            return group

        for self.round in range(5):
            acknowledged = kill_during_writes(self.server, "logs", write, writers=8,
                                              per_writer=40, kill_after=40)
            logs = self.server.client("logs")
            found = {group["logGroupName"] for page in
                     logs.get_paginator("describe_log_groups").paginate(
                         logGroupNamePrefix=f"/kill/r{self.round}/")
                     for group in page["logGroups"]}
            missing = set(acknowledged.values()) - found
            self.assertEqual(sorted(missing), [], f"round {self.round}")
            for group in acknowledged.values():
                streams = logs.describe_log_streams(logGroupName=group)["logStreams"]
                self.assertEqual([s["logStreamName"] for s in streams], ["s"], group)


if __name__ == "__main__":
    unittest.main()
