"""The endpoint authorization decision under the enforcement modes, driven by boto3: under "all"
an IAM user without policies is refused in each service's error shape and allowed once a policy
grants the action; under "record" the same refused call is served and its denial lands in the
audit trail as not enforced. Also the root-only observability operator routes, and what the root
keeps when a resource policy denies everyone.

The IAM user is planted into the stopped server's data directory by the session_tool driver
(its access key cannot be issued through the API yet); its policies are put through the IAM API.
"""

import json
import os
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import (ACCOUNT_ID, REGIONS, SOURCE_DIR, class_server, close_class_server, plant,
                     session)

USER_POLICY = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": ["cloudtrail:LookupEvents", "iam:ListUsers"],
     "Resource": "*"}]})


def iam_settings(enforcement):
    with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
        settings = json.load(shipped)["iam"]
    settings["enforcement"] = enforcement
    return settings


class EnforcedServer:
    """A server under one enforcement mode with the IAM user "alice" and a session of the role
    "builder" (which has no policies) planted."""

    @classmethod
    def start_server(cls, enforcement):
        with class_server(cls, "quoravin-authz-", iam=iam_settings(enforcement)) as data_dir:
            cls.data_dir = data_dir
            cls.server.start().stop()  # makes the data directory and its master key
            cls.alice = plant("user", cls.data_dir, "alice")
            plant("role", cls.data_dir, "builder")
            cls.session = plant("session", cls.data_dir, "builder", "ci", "3600")
            cls.server.start()

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def client(self, service, caller=None):
        key, secret = ((self.server.access_key, self.server.secret_key) if caller is None
                       else (caller["key"], caller["secret"]))
        token = caller.get("token") if caller else None
        return session().client(
            service, region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key, aws_secret_access_key=secret, aws_session_token=token,
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

    def refusal(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        response = caught.exception.response
        return (response["ResponseMetadata"]["HTTPStatusCode"], response["Error"]["Code"],
                response["Error"]["Message"])


class EnforcementAllTest(EnforcedServer, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.start_server("all")

    def signed(self, method, path, caller=None):
        """A request to an operator route signed for "iam"; (status, parsed JSON reply)."""
        key, secret = ((self.server.access_key, self.server.secret_key) if caller is None
                       else (caller["key"], caller["secret"]))
        request = botocore.awsrequest.AWSRequest(method=method, url=self.server.endpoint + path)
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(key, secret), "iam",
                                REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        status, _, body = self.server.request(method, path, body=prepared.body,
                                              headers=dict(prepared.headers))
        return status, json.loads(body)

    def test_a_user_is_refused_until_a_policy_allows(self):
        cloudtrail = self.client("cloudtrail", self.alice)
        iam = self.client("iam", self.alice)
        denied = "Caller is not authorized to perform this operation"
        # JSON services see "AccessDeniedException", IAM its query-XML "AccessDenied".
        self.assertEqual(self.refusal(cloudtrail.lookup_events),
                         (403, "AccessDeniedException", denied))
        self.assertEqual(self.refusal(iam.list_users), (403, "AccessDenied", denied))
        # STS GetCallerIdentity needs no decision.
        self.assertEqual(self.client("sts", self.alice).get_caller_identity()["Arn"],
                         self.alice["arn"])

        root_iam = self.client("iam")
        root_iam.put_user_policy(UserName="alice", PolicyName="audit",
                                 PolicyDocument=USER_POLICY)
        try:
            cloudtrail.lookup_events(MaxResults=1)
            names = [user["UserName"] for user in iam.list_users()["Users"]]
            self.assertIn("alice", names)
            # Only what the policy grants.
            self.assertEqual(self.refusal(lambda: iam.get_user(UserName="alice"))[:2],
                             (403, "AccessDenied"))
        finally:
            root_iam.delete_user_policy(UserName="alice", PolicyName="audit")
        self.assertEqual(self.refusal(cloudtrail.lookup_events)[0], 403)

    def test_a_role_session_is_decided_by_its_role(self):
        self.assertEqual(self.client("sts", self.session).get_caller_identity()["Arn"],
                         self.session["arn"])
        self.assertEqual(self.refusal(self.client("cloudtrail", self.session).lookup_events)[:2],
                         (403, "AccessDeniedException"))

    def test_the_root_is_allowed_and_its_decisions_are_recorded(self):
        self.client("iam").list_users()
        events = self.client("cloudtrail").lookup_events(LookupAttributes=[
            {"AttributeKey": "EventName", "AttributeValue": "ListUsers"}])["Events"]
        records = [json.loads(event["CloudTrailEvent"]) for event in events]
        root = [r for r in records
                if r["userIdentity"].get("arn") == f"arn:aws:iam::{ACCOUNT_ID}:root"]
        self.assertTrue(root, records)
        self.assertEqual(root[0]["quoravin"]["authorization"],
                         {"decision": "Allowed", "enforced": True,
                          "targets": [{"action": "iam:ListUsers", "decision": "Allowed",
                                       "resource": "*"}]})

    def test_what_the_root_keeps_when_a_resource_policy_denies_everyone(self):
        """A resource policy denying every call to everyone binds the account root as well,
        except for the calls its service documents as the owner's way back in: of these, only
        DynamoDB's DeleteResourcePolicy. (Lambda's function policies hold grants alone, so they
        refuse nobody.)"""
        def denying(prefix, resource):
            return json.dumps({"Version": "2012-10-17", "Statement": [
                {"Effect": "Deny", "Principal": "*", "Action": prefix + ":*",
                 "Resource": resource}]})

        def topic():
            sns = self.client("sns")
            arn = sns.create_topic(Name="locked")["TopicArn"]
            sns.set_topic_attributes(TopicArn=arn, AttributeName="Policy",
                                     AttributeValue=denying("sns", arn))
            return (lambda: sns.set_topic_attributes(
                        TopicArn=arn, AttributeName="Policy",
                        AttributeValue=json.dumps({"Statement": []})),
                    lambda: sns.publish(TopicArn=arn, Message="m"))

        def repository():
            ecr = self.client("ecr")
            arn = ecr.create_repository(repositoryName="locked")["repository"]["repositoryArn"]
            ecr.set_repository_policy(repositoryName="locked", policyText=denying("ecr", "*"))
            return (lambda: ecr.delete_repository_policy(repositoryName="locked"),
                    lambda: ecr.describe_images(repositoryName="locked"))

        def secret():
            secrets = self.client("secretsmanager")
            arn = secrets.create_secret(Name="locked", SecretString="s")["ARN"]
            secrets.put_resource_policy(SecretId=arn,
                                        ResourcePolicy=denying("secretsmanager", "*"))
            return (lambda: secrets.delete_resource_policy(SecretId=arn),
                    lambda: secrets.get_secret_value(SecretId=arn))

        def table():
            dynamodb = self.client("dynamodb")
            arn = dynamodb.create_table(
                TableName="locked", BillingMode="PAY_PER_REQUEST",
                AttributeDefinitions=[{"AttributeName": "k", "AttributeType": "S"}],
                KeySchema=[{"AttributeName": "k", "KeyType": "HASH"}],
            )["TableDescription"]["TableArn"]
            dynamodb.put_resource_policy(ResourceArn=arn, Policy=denying("dynamodb", arn))
            read = lambda: dynamodb.get_item(TableName="locked", Key={"k": {"S": "x"}})
            # Only the deletion is the root's: reading the policy stays refused.
            self.assertEqual(self.refusal(lambda: dynamodb.get_resource_policy(
                ResourceArn=arn))[0], 403)
            return lambda: dynamodb.delete_resource_policy(ResourceArn=arn), read

        for label, lock, escapes in [("sns topic", topic, False), ("ecr repository", repository, False),
                                     ("secret", secret, False), ("dynamodb table", table, True)]:
            with self.subTest(label):
                release, use = lock()
                self.assertEqual(self.refusal(use)[0], 403)
                if not escapes:
                    self.assertEqual(self.refusal(release)[0], 403)
                    continue
                release()
                use()

    def test_observability_status_is_for_the_root_alone(self):
        status, reply = self.signed("GET", "/_quoravin/observability/status")
        self.assertEqual(status, 200, reply)
        # The journal's counters: earlier calls of this class are in it.
        self.assertGreater(reply["bytes"], 0)
        self.assertEqual(reply["deadLetters"], 0)
        self.assertIn("sinks", reply)
        self.assertEqual(self.signed("GET", "/_quoravin/observability/status", self.alice),
                         (403, {"__type": "AccessDenied",
                                "message": "Root administrator required"}))
        status, _, body = self.server.request("GET", "/_quoravin/observability/status")
        self.assertEqual((status, json.loads(body)),
                         (403, {"__type": "AccessDenied",
                                "message": "Verified administrator required"}))
        self.assertEqual(self.signed("DELETE", "/_quoravin/observability/status"),
                         (400, {"__type": "InvalidAction",
                                "message": "Unsupported observability administration request"}))

    def test_redrive_of_an_unknown_event(self):
        self.assertEqual(self.signed("POST", "/_quoravin/observability/redrive/no-such-event"),
                         (404, {"__type": "ResourceNotFound", "message": "Unknown audit event"}))
        self.assertEqual(self.signed("POST", "/_quoravin/observability/redrive/x", self.alice)[0],
                         403)


class EnforcementRecordTest(EnforcedServer, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.start_server("record")

    def test_a_denied_call_is_served_and_its_denial_recorded(self):
        names = [user["UserName"] for user in self.client("iam", self.alice).list_users()["Users"]]
        self.assertIn("alice", names)
        events = self.client("cloudtrail").lookup_events(LookupAttributes=[
            {"AttributeKey": "Username", "AttributeValue": "alice"}])["Events"]
        records = [json.loads(event["CloudTrailEvent"]) for event in events]
        listed = [r for r in records if r["eventName"] == "ListUsers"]
        self.assertEqual(len(listed), 1, records)
        self.assertEqual(listed[0]["quoravin"]["authorization"],
                         {"decision": "ImplicitDeny", "enforced": False,
                          "targets": [{"action": "iam:ListUsers", "decision": "ImplicitDeny",
                                       "resource": "*"}]})


class EnforcementIamOnlyTest(EnforcedServer, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.start_server("iam-only")

    def test_only_iam_calls_are_decided(self):
        self.assertEqual(self.refusal(self.client("iam", self.alice).list_users)[:2],
                         (403, "AccessDenied"))
        self.client("cloudtrail", self.alice).lookup_events(MaxResults=1)


if __name__ == "__main__":
    unittest.main()
