"""The console's signed AWS client, driven through build/drivers/aws_http_call: its signatures
equal botocore's at a frozen time, and against a real server it proves its identity, creates a
queue and stores objects whose keys hold blanks and dot segments, which arrive literally."""

import base64
import datetime
import json
import os
import subprocess
import tempfile
import unittest
from unittest import mock

import botocore.auth
from botocore.auth import S3SigV4Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from ec2_cli import service_cli
from harness import ACCOUNT_ID, BUILD_DIR, ServerTestCase

DRIVER = os.path.join(BUILD_DIR, "drivers", "aws_http_call")
FROZEN = datetime.datetime(2026, 3, 14, 15, 9, 26, tzinfo=datetime.timezone.utc)
KEY = "AKIAQUORAVINEXAMPLE1"
SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
TOKEN = "FwoGZXIvYXdzEXAMPLETOKEN//session+token="


def run_driver(description, *arguments):
    """(exit status, stdout, stderr) of the driver over `description`."""
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
        json.dump(description, file)
    try:
        done = subprocess.run([DRIVER, file.name, *arguments], capture_output=True, text=True,
                              timeout=120)
    finally:
        os.unlink(file.name)
    return done.returncode, done.stdout, done.stderr


def rest(method, path, query=(), body=b""):
    return {"protocol": "rest", "method": method, "path": path, "query": [list(p) for p in query],
            "body": base64.b64encode(body).decode()}


# (name, call, botocore signer, service): each signed with and without a session token.
CROSS_CHECKS = [
    ("sts query", {"protocol": "query", "service": "sts", "operation": "GetCallerIdentity",
                   "input": []}, SigV4Auth, "sts"),
    ("sqs json", {"protocol": "json", "service": "sqs", "operation": "CreateQueue",
                  "input": {"QueueName": "q1", "Attributes": {"b": "1", "a": "2"}},
                  "mutating": True}, SigV4Auth, "sqs"),
    ("s3 list", rest("GET", "/b/k", [("list-type", "2"), ("prefix", "a b/c")]), S3SigV4Auth,
     "s3"),
    ("s3 put", rest("PUT", "/b/dir/a%20b.txt", body=b"hello"), S3SigV4Auth, "s3"),
    ("s3 dot segments", rest("GET", "/b/a/../b"), S3SigV4Auth, "s3"),
    ("ec2 events", dict(rest("GET", "/_quoravin/ec2/instances/i-1/events"), service="ec2"),
     SigV4Auth, "ec2"),
]


class SignatureCrossCheck(unittest.TestCase):
    def test_signatures_equal_botocores(self):
        for name, call, signer, service in CROSS_CHECKS:
            for token in (None, TOKEN):
                with self.subTest(name, token=bool(token)):
                    description = {"endpoint": "http://127.0.0.1:4566", "region": "us-east-1",
                                   "access_key_id": KEY, "secret_access_key": SECRET,
                                   "transport": "shared", "call": call}
                    if token:
                        description["session_token"] = token
                    status, out, err = run_driver(description, "--at", "2026-03-14T15:09:26Z")
                    self.assertEqual(status, 0, err)
                    signed = json.loads(out)
                    headers = {k: v for k, v in signed["headers"].items()
                               if k not in ("authorization", "x-amz-date", "x-amz-security-token",
                                            "host")}
                    request = AWSRequest(method=signed["method"],
                                         url="http://127.0.0.1:4566" + signed["target"],
                                         headers=headers,
                                         data=base64.b64decode(signed["body"]))
                    with mock.patch.object(botocore.auth, "get_current_datetime",
                                           return_value=FROZEN):
                        signer(Credentials(KEY, SECRET, token), service,
                               "us-east-1").add_auth(request)
                    self.assertEqual(signed["headers"]["authorization"],
                                     request.headers["Authorization"])
                    if name == "s3 list":
                        self.assertEqual(signed["target"], "/b/k?list-type=2&prefix=a%20b%2Fc")


class ConsoleClientAgainstServer(ServerTestCase):
    def describe(self, transport="shared", secret=None, **rest_of):
        return {"endpoint": self.server.endpoint, "region": "us-east-1",
                "access_key_id": self.server.access_key,
                "secret_access_key": secret or self.server.secret_key,
                "transport": transport, **rest_of}

    def call(self, call, transport="shared"):
        status, out, err = run_driver(self.describe(transport, call=call))
        self.assertEqual(status, 0, err)
        reply = json.loads(out)
        reply["body"] = base64.b64decode(reply["body"])
        return reply

    def test_identity(self):
        for transport in ("shared", "direct"):
            status, out, err = run_driver(self.describe(transport, identity=True,
                                                        account=ACCOUNT_ID))
            self.assertEqual(status, 0, err)
            self.assertEqual(json.loads(out)["arn"], f"arn:aws:iam::{ACCOUNT_ID}:root")
        status, out, err = run_driver(self.describe(secret="wrong", identity=True,
                                                    account=ACCOUNT_ID))
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith(
            "SignatureDoesNotMatch: The request signature does not match"), err)
        status, out, err = run_driver(self.describe(identity=True, account="111111111111"))
        self.assertEqual(err.strip(), "ConsoleError: Verified account mismatches configuration "
                                      "or identity is malformed")

    def cli(self, service, *arguments):
        return service_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                           service, *arguments)

    def test_create_queue(self):
        reply = self.call({"protocol": "json", "service": "sqs", "operation": "CreateQueue",
                           "input": {"QueueName": "q1"}, "mutating": True})
        self.assertIn("QueueUrl", json.loads(reply["body"]))
        self.assertTrue(any(url.endswith("/q1") for url in
                            self.cli("sqs", "list-queues")["QueueUrls"]))

    def test_objects_keep_blanks_and_dot_segments(self):
        # (Bucket names take at least three characters.)
        self.call(rest("PUT", "/b1b"))
        objects = {"dir/a b.txt": ("/b1b/dir/a%20b.txt", b"spaced"),
                   "a/../b": ("/b1b/a/../b", b"dots")}
        for path, data in objects.values():
            self.call(rest("PUT", path, body=data))
        keys = self.cli("s3api", "list-objects-v2", "--bucket", "b1b", "--query", "Contents[].Key")
        self.assertEqual(sorted(keys), sorted(objects))
        for transport in ("shared", "direct"):
            for path, data in objects.values():
                self.assertEqual(self.call(rest("GET", path), transport)["body"], data)


if __name__ == "__main__":
    unittest.main()
