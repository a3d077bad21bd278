"""HTTP/2 with a real client (curl, prior knowledge): a request that a region partition drops
has its stream reset, with no status, and the server goes on answering."""

import subprocess
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import ServerTestCase
from test_partitions import RootCalls

HEALTH = b'{"status":"ok"}'


class SeveredOverHttp2(RootCalls, ServerTestCase):
    def curl(self, path, headers=(), body=None):
        command = ["curl", "-sS", "--max-time", "20", "--http2-prior-knowledge",
                   "-o", "-", "-w", "\n%{http_code} %{http_version}"]
        for name, value in headers:
            command += ["-H", f"{name}: {value}"]
        if body is not None:
            command += ["--data-binary", body]
        return subprocess.run(command + [self.server.endpoint + path], capture_output=True,
                              timeout=30)

    def test_a_dropped_request_has_its_stream_reset(self):
        pair = {"a": "us-east-1", "b": "us-west-2"}
        self.assertEqual(self.call("POST", dict(pair, mode="drop"))[0], 201)
        self.addCleanup(self.call, "DELETE", query=pair)

        # An SQS call for us-west-2 from a client that works from us-east-1.
        body = "Action=ListQueues&Version=2012-11-05"
        request = botocore.awsrequest.AWSRequest(
            method="POST", url=self.server.endpoint + "/", data=body,
            headers={"content-type": "application/x-www-form-urlencoded; charset=utf-8",
                     "x-quoravin-source-region": "us-east-1"})
        credentials = botocore.credentials.Credentials(self.server.access_key,
                                                       self.server.secret_key)
        botocore.auth.SigV4Auth(credentials, "sqs", "us-west-2").add_auth(request)
        dropped = self.curl("/", request.headers.items(), body)
        self.assertEqual(dropped.returncode, 92, dropped.stderr)  # stream not closed cleanly
        self.assertIn(b"INTERNAL_ERROR", dropped.stderr)
        self.assertEqual(dropped.stdout, b"\n000 0")

        answered = self.curl("/_quoravin/health")
        self.assertEqual((answered.returncode, answered.stdout), (0, HEALTH + b"\n200 2"))


if __name__ == "__main__":
    unittest.main()
