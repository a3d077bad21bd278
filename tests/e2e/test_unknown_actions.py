"""Under enforcement "all", an action that a query service does not serve (a real one it leaves
out, or a made-up name) is answered with the service's own unsupported-action error, to the root
and to a user alike, instead of being refused by a decision on an action that does not exist. A
served action is still decided, and on the action the service runs: an X-Amz-Target header
naming an allowed action changes nothing for a service that never reads it."""

import json
import re
import time
import unittest
import urllib.parse

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import REGIONS
from test_authorization import EnforcedServer

# (signing name, API version, the service's name in its refusal, an action it serves).
SERVICES = [
    ("rds", "2014-10-31", "rds", "DescribeDBInstances"),
    ("elasticloadbalancing", "2015-12-01", "elasticloadbalancing", "DescribeLoadBalancers"),
    ("sns", "2010-03-31", "SNS", "ListTopics"),
    ("ec2", "2016-11-15", "ec2", "DescribeVpcs"),
]
UNKNOWN = ["RestoreDBInstanceFromDBSnapshot", "CreateDBSnapshot", "FrobnicateWidgets"]


class UnknownActionsTest(EnforcedServer, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.start_server("all")

    def query(self, service, version, action, caller=None, params=None, headers=None):
        """(status, body text) of a signed POST of Action/Version (and `params`) to `service`."""
        body = urllib.parse.urlencode({"Action": action, "Version": version, **(params or {})})
        return self.send(service, "POST", "/", body.encode(), caller, {
            "Content-Type": "application/x-www-form-urlencoded", **(headers or {})})

    def send(self, service, method, path, body, caller, headers):
        key, secret = ((self.server.access_key, self.server.secret_key) if caller is None
                       else (caller["key"], caller["secret"]))
        request = botocore.awsrequest.AWSRequest(
            method=method, url=self.server.endpoint + path, data=body, headers=headers)
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(key, secret), service,
                                REGIONS[0]).add_auth(request)
        status, _, reply = self.server.request(
            method, path, body=body, headers=dict(request.headers.items()))
        return status, reply.decode()

    def test_an_unknown_action_gets_the_services_own_answer(self):
        for service, version, named, _ in SERVICES:
            for action in UNKNOWN:
                for caller in (None, self.alice):
                    with self.subTest(service=service, action=action, root=caller is None):
                        status, body = self.query(service, version, action, caller)
                        self.assertEqual(status, 400, body)
                        code = re.search(r"<Code>([^<]*)</Code>", body).group(1)
                        message = re.search(r"<Message>([^<]*)</Message>", body).group(1)
                        self.assertEqual((code, message), (
                            "InvalidAction", f"The action {action} is not supported by {named}"))

    def test_a_served_action_is_still_decided(self):
        for service, version, _, served in SERVICES:
            with self.subTest(service=service):
                status, body = self.query(service, version, served, self.alice)
                self.assertEqual(status, 403, body)
                status, body = self.query(service, version, served)
                self.assertEqual(status, 200, body)

    def test_a_target_header_does_not_change_the_action_decided(self):
        iam = self.client("iam")
        iam.create_user(UserName="reader")
        iam.put_user_policy(UserName="reader", PolicyName="read", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Resource": "*", "Action": [
                "sns:ListTopics", "elasticloadbalancing:DescribeLoadBalancers",
                "lambda:GetFunction"]}]}))
        made = iam.create_access_key(UserName="reader")["AccessKey"]
        reader = {"key": made["AccessKeyId"], "secret": made["SecretAccessKey"]}
        # What the reader may do answers, once the new key is known.
        deadline = time.monotonic() + 30
        while self.query("sns", "2010-03-31", "ListTopics", reader)[0] != 200:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.2)
        cases = [
            ("sns", lambda target: self.query("sns", "2010-03-31", "CreateTopic", reader,
                                              {"Name": "made"}, target), "ListTopics"),
            ("elasticloadbalancing", lambda target: self.query(
                "elasticloadbalancing", "2015-12-01", "CreateTargetGroup", reader,
                {"Name": "made", "Protocol": "HTTP", "Port": "80", "VpcId": "vpc-1"}, target),
             "DescribeLoadBalancers"),
            ("lambda", lambda target: self.send(
                "lambda", "DELETE", "/2015-03-31/functions/absent", b"", reader, target),
             "GetFunction"),
        ]
        for service, call, allowed in cases:
            with self.subTest(service=service):
                status, body = call({"X-Amz-Target": allowed})
                self.assertEqual(status, 403, body)
        self.assertEqual(self.client("sns").list_topics()["Topics"], [])


if __name__ == "__main__":
    unittest.main()
