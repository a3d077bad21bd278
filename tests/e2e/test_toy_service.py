"""The service template end to end: the toy service of tests/toy_service/, registered beside the
shipped ones by one line of its own program (quoravin_toy), is served by the gateway, decided by
IAM under enforcement "all", audited under its operations' names and durable across a SIGKILL.
Its calls are signed JSON requests made with botocore, as a client of a new service would make
them."""

import json
import os
import time
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import ACCOUNT_ID, BUILD_DIR, REGIONS, ServerTestCase
from test_authorization import iam_settings

TOY = os.path.join(BUILD_DIR, "quoravin_toy")
TARGET_PREFIX = "Toy_20250101."
DENIED = "Caller is not authorized to perform this operation"


def allowing(*actions):
    return json.dumps({"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Action": list(actions),
         "Resource": f"arn:aws:toy:*:{ACCOUNT_ID}:value/*"}]})


class ToyServiceTest(ServerTestCase):
    server_executable = TOY
    server_config = {"iam": iam_settings("all")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            iam = cls.server.client("iam")
            iam.create_user(UserName="toy-user")
            key = iam.create_access_key(UserName="toy-user")["AccessKey"]
            cls.user = (key["AccessKeyId"], key["SecretAccessKey"])
        except BaseException:
            cls.server.close()
            raise

    def call(self, operation, body, caller=None):
        """One signed call of the toy service; (status, parsed JSON reply)."""
        key, secret = caller or (self.server.access_key, self.server.secret_key)
        request = botocore.awsrequest.AWSRequest(
            method="POST", url=self.server.endpoint + "/", data=json.dumps(body).encode(),
            headers={"X-Amz-Target": TARGET_PREFIX + operation,
                     "Content-Type": "application/x-amz-json-1.1"})
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(key, secret), "toy",
                                REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        status, headers, reply = self.server.request("POST", "/", body=prepared.body,
                                                     headers=dict(prepared.headers))
        self.request_id = headers.get("x-amzn-requestid")
        return status, json.loads(reply) if reply else None

    def refusal(self, operation, body, caller=None):
        status, reply = self.call(operation, body, caller)
        return status, reply.get("__type"), reply.get("message")

    def test_values_are_kept_across_a_kill(self):
        self.assertEqual(self.call("PutValue", {"Name": "colour", "Value": "red"}), (200, {}))
        self.assertEqual(self.call("PutValue", {"Name": "colour", "Value": "blue"}), (200, {}))
        self.assertEqual(self.call("PutValue", {"Name": "shape", "Value": "round"}), (200, {}))
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        for name, value in (("colour", "blue"), ("shape", "round")):
            self.assertEqual(self.call("GetValue", {"Name": name}),
                             (200, {"Name": name, "Value": value}))
        self.assertEqual(self.refusal("GetValue", {"Name": "size"}),
                         (400, "ResourceNotFoundException", "Value size does not exist"))

    def test_a_user_is_refused_until_a_policy_allows_the_action(self):
        put = ("PutValue", {"Name": "owned", "Value": "1"})
        get = ("GetValue", {"Name": "owned"})
        self.assertEqual(self.refusal(*put, caller=self.user),
                         (403, "AccessDeniedException", DENIED))
        iam = self.server.client("iam")
        iam.put_user_policy(UserName="toy-user", PolicyName="put",
                            PolicyDocument=allowing("toy:PutValue"))
        try:
            self.assertEqual(self.call(*put, caller=self.user), (200, {}))
            # Only the action the policy names.
            self.assertEqual(self.refusal(*get, caller=self.user)[:2],
                             (403, "AccessDeniedException"))
        finally:
            iam.delete_user_policy(UserName="toy-user", PolicyName="put")
        self.assertEqual(self.refusal(*put, caller=self.user)[0], 403)

    def test_calls_are_audited_under_their_operations(self):
        requests = {}
        self.assertEqual(self.call("PutValue", {"Name": "audited", "Value": "yes"}), (200, {}))
        requests["PutValue"] = self.request_id
        self.assertEqual(self.call("GetValue", {"Name": "audited"})[0], 200)
        requests["GetValue"] = self.request_id
        cloudtrail = self.server.client("cloudtrail")
        found = {}
        deadline = time.monotonic() + 30
        while len(found) < 2 and time.monotonic() < deadline:
            for name, request_id in requests.items():
                page = cloudtrail.lookup_events(
                    LookupAttributes=[{"AttributeKey": "EventName", "AttributeValue": name}])
                for event in page["Events"]:
                    record = json.loads(event["CloudTrailEvent"])
                    if record.get("requestID") == request_id:
                        found[name] = record
            if len(found) < 2:
                time.sleep(0.2)
        self.assertEqual(sorted(found), ["GetValue", "PutValue"])
        self.assertEqual((found["PutValue"]["readOnly"], found["GetValue"]["readOnly"]),
                         (False, True))
        self.assertEqual(found["PutValue"]["eventSource"], "toy.amazonaws.com")
        self.assertEqual(found["PutValue"]["eventType"], "AwsApiCall")
        self.assertEqual(found["PutValue"]["userIdentity"]["arn"],
                         f"arn:aws:iam::{ACCOUNT_ID}:root")


if __name__ == "__main__":
    unittest.main()
