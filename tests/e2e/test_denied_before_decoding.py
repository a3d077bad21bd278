"""A call its caller may not make at all is refused before its body is decoded, under enforcement
"all": a caller whose only policy denies everything sends, through boto3, large calls of many
members to IAM (Query), ECS (JSON 1.1) and Step Functions (JSON 1.0). Each gets the AccessDenied
that the same call gets once decoded and denied (status, code and message, and its audit record
names the operation, the caller and the refusal), and the server's peak memory grows by about
the body's bytes instead of the many times them that its decoded members take."""

import json
import time
import unittest
import urllib.parse

import botocore
import botocore.config
import botocore.exceptions
import botocore.serialize

from harness import ACCOUNT_ID, ADDRESS_SANITIZED, ServerTestCase, session
from stream_support import peak_memory_kib, reset_peak

MIB = 1 << 20
SETTINGS = {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}
DENY_ALL = json.dumps({"Version": "2012-10-17",
                       "Statement": [{"Effect": "Deny", "Action": "*", "Resource": "*"}]})
# Allowed everything on a condition no call meets: its calls are decoded, then denied.
ALLOW_NEVER = json.dumps({"Version": "2012-10-17", "Statement": [{
    "Effect": "Allow", "Action": "*", "Resource": "*",
    "Condition": {"StringEquals": {"aws:username": "nobody"}}}]})
# What the server may take for a refused call besides about twice its body (the bytes read, and
# those the client library's connection hands over): its head, its reply and its audit record.
# Decoded, the same calls took ten to eleven times their bodies (24 MiB to IAM: 267 MiB).
MARGIN_KIB = 16384
# The address sanitizer's allocator keeps its own books: memory is judged without it.
JUDGES_MEMORY = not ADDRESS_SANITIZED


def tags(count, key="Key", value="Value"):
    return [{key: f"k{n}", value: "v"} for n in range(count)]


# Per service: the operation, its input of `count` small members, and the count that writes about
# as many bytes as the fill tests send it (24 MiB to IAM, 12 to ECS, 6 to Step Functions), inside
# the service's body bound.
CALLS = [
    ("iam", "TagUser", lambda count: {"UserName": "denied", "Tags": tags(count)}, 430_000),
    ("ecs", "RegisterTaskDefinition", lambda count: {
        "family": "filled",
        "containerDefinitions": [{"name": "c", "image": "i",
                                  "environment": tags(count, "name", "value")}]}, 355_000),
    ("stepfunctions", "CreateStateMachine", lambda count: {
        "name": "filled", "definition": "{}",
        "roleArn": f"arn:aws:iam::{ACCOUNT_ID}:role/r",
        "tags": tags(count, "key", "value")}, 185_000),
]


class DeniedBeforeDecoding(ServerTestCase):
    server_config = SETTINGS

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        iam = cls.server.client("iam")
        cls.keys = {}
        for user, policy in (("denied", DENY_ALL), ("conditioned", ALLOW_NEVER)):
            iam.create_user(UserName=user)
            iam.put_user_policy(UserName=user, PolicyName="only", PolicyDocument=policy)
            made = iam.create_access_key(UserName=user)["AccessKey"]
            cls.keys[user] = (made["AccessKeyId"], made["SecretAccessKey"])
        cls.pid = cls.server.process.pid

    def client(self, service, user):
        key, secret = self.keys[user]
        config = botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                        connect_timeout=5, read_timeout=120,
                                        parameter_validation=False)
        return session().client(service, region_name="us-east-1",
                                endpoint_url=self.server.endpoint, aws_access_key_id=key,
                                aws_secret_access_key=secret, config=config)

    def refusal(self, service, operation, user, arguments):
        """(status, code, message, request id) of the refused call."""
        call = getattr(self.client(service, user), botocore.xform_name(operation))
        with self.assertRaises(botocore.exceptions.ClientError) as raised:
            call(**arguments)
        response = raised.exception.response
        return (response["ResponseMetadata"]["HTTPStatusCode"], response["Error"]["Code"],
                response["Error"].get("Message"), response["ResponseMetadata"]["RequestId"])

    def measured(self, service, operation, user, arguments):
        """The refusal of the call and how far it raised the server's peak memory, in KiB."""
        reset_peak(self.pid)
        before = peak_memory_kib(self.pid)
        refused = self.refusal(service, operation, user, arguments)
        return refused, peak_memory_kib(self.pid) - before

    def record(self, operation, request_id):
        """The audit record of the call `request_id`, looked up by its operation's name."""
        cloudtrail = self.server.client("cloudtrail")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                events = cloudtrail.lookup_events(LookupAttributes=[
                    {"AttributeKey": "EventName", "AttributeValue": operation}])["Events"]
            except botocore.exceptions.ClientError as error:
                if error.response["Error"]["Code"] != "ThrottlingException":
                    raise
                events = []
            for event in events:
                record = json.loads(event["CloudTrailEvent"])
                if record["requestID"] == request_id:
                    return record
            time.sleep(0.5)
        self.fail(f"no audit record of {operation} {request_id}")

    def test_a_caller_denied_everything_is_refused_as_after_decoding(self):
        for service, operation, arguments, count in CALLS:
            with self.subTest(service=service):
                # The same calls decoded and denied: the answers to match.
                decoded, decoding = self.measured(service, operation, "conditioned",
                                                  arguments(count))
                self.assertEqual(decoded[0], 403, decoded)
                seen_small = self.refusal(service, operation, "conditioned", arguments(2))
                early, added = self.measured(service, operation, "denied", arguments(count))
                early_small = self.refusal(service, operation, "denied", arguments(2))
                body_kib = self.body_kib(service, operation, arguments(count))
                print(f"{service}: body {body_kib} KiB; peak memory +{decoding} KiB decoded, "
                      f"+{added} KiB refused by the caller's policies alone")
                for answer in (seen_small, early, early_small):
                    self.assertEqual(answer[:3], decoded[:3])

                # Recorded from what the head and the action tell: the operation, the caller,
                # the refusal, as the decoded call's record tells them.
                seen = self.record(operation, seen_small[3])
                for request_id in (early[3], early_small[3]):
                    refused = self.record(operation, request_id)
                    for field in ("eventName", "eventSource", "errorCode", "errorMessage"):
                        self.assertEqual(refused.get(field), seen.get(field), field)
                    self.assertEqual(refused["userIdentity"]["arn"],
                                     f"arn:aws:iam::{ACCOUNT_ID}:user/denied")
                    self.assertEqual(refused["quoravin"]["httpStatus"], 403)
                    # The decision on the operation's action, denied on every resource.
                    decision = refused["quoravin"]["authorization"]
                    self.assertEqual((decision["decision"], decision["enforced"]),
                                     ("ExplicitDeny", True))
                    self.assertEqual(
                        [(target["action"], target["resource"]) for target in decision["targets"]],
                        [(seen["quoravin"]["authorization"]["targets"][0]["action"], "*")])

                if JUDGES_MEMORY:
                    self.assertLess(added, 2 * body_kib + MARGIN_KIB, (added, body_kib))
        self.assertIsNone(self.server.process.poll())

    def body_kib(self, service, operation, arguments):
        """The size of the call's body as the client writes it, in KiB."""
        client = self.client(service, "denied")
        model = client.meta.service_model.operation_model(operation)
        serializer = botocore.serialize.create_serializer(model.metadata["protocol"], False)
        body = serializer.serialize_to_request(arguments, model)["body"]
        # The query protocol leaves its form to be written by the connection.
        written = urllib.parse.urlencode(body) if isinstance(body, dict) else body
        return len(written) >> 10


if __name__ == "__main__":
    unittest.main()
