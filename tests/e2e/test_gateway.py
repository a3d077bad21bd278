"""The gateway as real clients meet it: service resolution, errors in each protocol's shape, the
body limit, and what reaches an endpoint (through the test-only echo endpoints of the
gateway_echo driver, which never ship in the server)."""

import datetime
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock
from urllib.parse import parse_qs, urlsplit

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from harness import ACCOUNT_ID, BUILD_DIR, Server, ServerTestCase, read_reply
import warm_cli

ECHO_DRIVER = os.path.join(BUILD_DIR, "drivers", "gateway_echo")
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
OVER_LIMIT = 268_435_456 + 1


def aws_cli():
    return shutil.which("aws") or ("/usr/bin/aws" if os.access("/usr/bin/aws", os.X_OK) else None)


def raw_exchange(server, head):
    with server.connect() as sock:
        sock.sendall(head)
        return read_reply(sock)


def signed_header(service, region="us-east-1", credential=None):
    credential = credential or f"AKIDEXAMPLE/20260101/{region}/{service}/aws4_request"
    return (f"AWS4-HMAC-SHA256 Credential={credential}, SignedHeaders=host, "
            "Signature=0000").encode()


class AwsCliAgainstServicesNotServed(ServerTestCase):
    """The shipped server serves none of these services yet; clients must read why."""

    def cli(self, *args, region="us-east-1"):
        aws = aws_cli()
        if aws is None:
            self.skipTest("the AWS CLI is not installed")
        home = tempfile.mkdtemp(prefix="quoravin-cli-")
        self.addCleanup(shutil.rmtree, home, True)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "AWS_ACCESS_KEY_ID": "AKIAIOSFODNN7EXAMPLE",
            "AWS_SECRET_ACCESS_KEY": "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
            "AWS_CONFIG_FILE": os.path.join(home, "config"),
            "AWS_SHARED_CREDENTIALS_FILE": os.path.join(home, "credentials"),
            "AWS_MAX_ATTEMPTS": "1",
            "AWS_PAGER": "",
        }
        for name in ("PYENV_ROOT", "PYENV_VERSION"):
            if name in os.environ:
                env[name] = os.environ[name]
        return warm_cli.run(
            [aws, "--endpoint-url", self.server.endpoint, "--region", region, *args],
            env=env, capture_output=True, text=True, timeout=120)

    def test_json_service_gets_unknown_service(self):
        result = self.cli("codebuild", "list-projects")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("(UnknownService)", result.stderr)
        self.assertIn("Service 'codebuild' is not provided by quoravin", result.stderr)

    def test_query_service_gets_unknown_service_in_query_xml(self):
        result = self.cli("elasticache", "describe-cache-clusters")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("(UnknownService)", result.stderr)
        self.assertIn("Service 'elasticache' is not provided by quoravin", result.stderr)
        # The same call by hand: the reply is the query protocol's XML error.
        body = b"Action=DescribeCacheClusters&Version=2015-02-02"
        status, headers, reply = raw_exchange(self.server, (
            b"POST / HTTP/1.1\r\nHost: localhost\r\nAuthorization: " +
            signed_header("elasticache") +
            b"\r\nContent-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
            b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body))
        self.assertEqual(status, 400)
        self.assertEqual(headers["content-type"], "text/xml")
        self.assertIn(b"<Code>UnknownService</Code>", reply)
        self.assertRegex(headers["x-amzn-requestid"], UUID)

    def test_region_not_enabled(self):
        result = self.cli("sns", "list-topics", region="ap-south-1")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("(InvalidRegion)", result.stderr)
        self.assertIn("The region 'ap-south-1' is not enabled on this installation", result.stderr)

    def test_unsigned_request_is_refused(self):
        status, headers, reply = self.server.request("GET", "/")
        self.assertEqual(status, 403)
        self.assertEqual(json.loads(reply), {"__type": "MissingAuthenticationToken",
                                             "message": "Request is missing Authentication Token"})
        self.assertEqual(headers["x-amzn-errortype"], "MissingAuthenticationToken")
        self.assertRegex(headers["x-amzn-requestid"], UUID)

    def test_malformed_credential(self):
        status, _, reply = raw_exchange(self.server, (
            b"POST / HTTP/1.1\r\nHost: localhost\r\nAuthorization: " +
            signed_header("", credential="AKIDEXAMPLE/20260101/us-east-1/sqs") +
            b"\r\nContent-Length: 0\r\n\r\n"))
        self.assertEqual(status, 403)
        self.assertEqual(json.loads(reply), {
            "__type": "IncompleteSignature",
            "message": "Malformed credential scope: AKIDEXAMPLE/20260101/us-east-1/sqs"})

    def test_body_over_the_limit_is_refused_in_the_callers_shape(self):
        cases = [
            ("JSON caller", b"application/x-amz-json-1.0", signed_header("dynamodb"),
             "application/json",
             b'{"__type":"EntityTooLarge","message":"Request body exceeds limit"}'),
            ("query caller", b"application/x-www-form-urlencoded", signed_header("sns"),
             "text/xml",
             b"<Code>EntityTooLarge</Code><Message>Request body exceeds limit</Message>"),
        ]
        for name, content_type, authorization, shape, fragment in cases:
            with self.subTest(name):
                # Refused from the declared length: nothing of the body needs to be sent.
                status, headers, reply = raw_exchange(self.server, (
                    b"POST / HTTP/1.1\r\nHost: localhost\r\nAuthorization: " + authorization +
                    b"\r\nContent-Type: " + content_type +
                    b"\r\nContent-Length: " + str(OVER_LIMIT).encode() + b"\r\n\r\n"))
                self.assertEqual(status, 413)
                self.assertEqual(headers["content-type"], shape)
                self.assertIn(fragment, reply)
                self.assertRegex(headers["x-amzn-requestid"], UUID)
        # DynamoDB bodies have a bound of their own, far below the general one.
        status, headers, reply = raw_exchange(self.server, (
            b"POST / HTTP/1.1\r\nHost: localhost\r\nAuthorization: " +
            signed_header("dynamodb") + b"\r\nContent-Type: application/x-amz-json-1.0" +
            b"\r\nContent-Length: " + str(64 * 1024 * 1024 + 1).encode() + b"\r\n\r\n"))
        self.assertEqual((status, headers["content-type"]), (413, "application/json"))
        self.assertIn(b'{"__type":"EntityTooLarge","message":"Request body exceeds limit"}', reply)


class EchoServer(ServerTestCase):
    """Runs the gateway_echo driver instead of the server."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(executable=ECHO_DRIVER)
        try:
            cls.server.start()
        except BaseException:
            cls.server.close()
            raise


class EchoEndpoint(EchoServer):
    """What an endpoint receives, seen through the gateway_echo driver."""

    def curl(self, path, *args):
        result = subprocess.run(
            ["curl", "-sS", "--aws-sigv4", "aws:amz:us-east-1:echo",
             "-u", "AKIDEXAMPLE:wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
             "-D", "-", *args, self.server.endpoint + path],
            capture_output=True, timeout=60, check=True)
        head, _, body = result.stdout.decode("utf-8").partition("\r\n\r\n")
        status = int(head.split()[1])
        return status, head, body

    def test_signed_call_reaches_the_endpoint_with_service_region_and_request_id(self):
        status, _, body = self.curl("/things/a%20b?x=1&y=two+words",
                                    "-H", "x-quoravin-verified-arn: arn:aws:iam::000000000000:root",
                                    "-H", "X-Quoravin-Verified-User: admin",
                                    "-H", "x-quoravin-owner-account: 999999999999",
                                    "-H", "x-quoravin-source-region: us-west-2",
                                    "--data-binary", "hello")
        self.assertEqual(status, 200)
        seen = json.loads(body)
        self.assertEqual(seen["service"], "echo")
        self.assertEqual(seen["region"], "us-east-1")
        self.assertFalse(seen["anonymous"])
        self.assertRegex(seen["request_id"], UUID)
        self.assertEqual((seen["method"], seen["path"], seen["body"]),
                         ("POST", "/things/a%20b", "hello"))
        self.assertEqual(seen["query"], [["x", "1"], ["y", "two words"]])
        headers = seen["headers"]
        for forged in ("x-quoravin-verified-arn", "x-quoravin-verified-user",
                       "x-quoravin-owner-account"):
            self.assertNotIn(forged, headers)
        self.assertEqual(headers["x-quoravin-source-region"], "us-west-2")
        self.assertEqual(headers["x-quoravin-peer-ip"], "127.0.0.1")
        self.assertTrue(headers["authorization"].startswith("AWS4-HMAC-SHA256 Credential="))

    def test_each_call_gets_its_own_request_id(self):
        ids = {json.loads(self.curl("/")[2])["request_id"] for _ in range(3)}
        self.assertEqual(len(ids), 3)

    def test_host_claimed_by_two_endpoints(self):
        status, headers, reply = self.server.request("GET", "/object",
                                                     headers={"Host": "shared.localhost"})
        self.assertEqual(status, 400)
        self.assertEqual(json.loads(reply), {"__type": "AmbiguousHost",
                                             "message": "Hostname belongs to multiple services"})

    def test_health_under_a_load_balancer_host_reaches_the_load_balancer(self):
        status, _, reply = self.server.request("GET", "/_quoravin/health",
                                               headers={"Host": "lb.localhost"})
        self.assertEqual(status, 200)
        seen = json.loads(reply)
        self.assertEqual((seen["service"], seen["region"], seen["anonymous"]),
                         ("alb", "us-east-1", True))

    def test_load_balancer_bodies_are_limited_to_one_mebibyte(self):
        for size, expected in ((1_048_576, 200), (1_048_577, 413)):
            with self.subTest(size=size):
                status, _, reply = self.server.request(
                    "PUT", "/upload", body=b"x" * size, headers={"Host": "lb.localhost"},
                    timeout=30)
                self.assertEqual(status, expected)
                if expected == 200:
                    self.assertEqual(len(json.loads(reply)["body"]), size)

    def test_header_values_outside_visible_ascii_are_left_out(self):
        status, _, reply = raw_exchange(self.server, (
            b"GET /bucket HTTP/1.1\r\nHost: localhost\r\nx-plain: visible\ttext\r\n"
            b"x-latin: caf\xc3\xa9\r\nContent-Length: 0\r\n\r\n"))
        self.assertEqual(status, 200)
        headers = json.loads(reply)["headers"]
        self.assertEqual(headers["x-plain"], "visible\ttext")
        self.assertNotIn("x-latin", headers)
        # Control bytes do not even pass the HTTP parser.
        status, _, _ = raw_exchange(self.server, (
            b"GET /bucket HTTP/1.1\r\nHost: localhost\r\nx-control: a\x01b\r\n"
            b"Content-Length: 0\r\n\r\n"))
        self.assertEqual(status, 400)

    def test_endpoint_header_with_cr_lf_never_reaches_the_wire(self):
        status, head, body = self.curl("/?note=a%0D%0Aset-cookie:%20stolen=1")
        self.assertEqual(status, 500)
        self.assertNotIn("stolen", head)
        self.assertNotIn("x-echo-note", head.lower())
        self.assertEqual(json.loads(body)["__type"], "InternalFailure")


class RootSignedCallsReachTheEcho(EchoServer):
    """Signed with the root key pair that the server was started with, verified by the gateway
    under the shipped enforcement mode ("record")."""

    ROOT_ARN = f"arn:aws:iam::{ACCOUNT_ID}:root"

    def curl(self, url, *args, raw=False):
        """GETs `url` with curl: (status, the JSON reply, or the body text when `raw`)."""
        result = subprocess.run(["curl", "-sS", "-D", "-", *args, url],
                                capture_output=True, timeout=60, check=True)
        head, _, body = result.stdout.decode("utf-8").partition("\r\n\r\n")
        return int(head.split()[1]), body if raw else json.loads(body)

    def signed(self, path, secret=None):
        """GETs `path` signed by curl with the root key, or with `secret` in place of its own."""
        return self.curl(self.server.endpoint + path, "--aws-sigv4", "aws:amz:us-east-1:echo",
                         "-u", f"{self.server.access_key}:{secret or self.server.secret_key}")

    def test_root_signature_names_the_account_root(self):
        status, seen = self.signed("/things?x=1")
        self.assertEqual(status, 200, seen)
        headers = seen["headers"]
        self.assertEqual(headers["x-quoravin-verified-arn"], self.ROOT_ARN)
        self.assertEqual(headers["x-quoravin-verified-access-key"], self.server.access_key)
        self.assertNotIn("x-quoravin-verified-user", headers)

    def test_wrong_secret(self):
        status, reply = self.signed("/things", secret=self.server.secret_key + "x")
        self.assertEqual(status, 403)
        self.assertEqual(reply, {"__type": "SignatureDoesNotMatch",
                                 "message": "The request signature does not match"})

    def test_request_dated_sixteen_minutes_ago(self):
        then = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=16)
        request = AWSRequest(method="GET", url=self.server.endpoint + "/things")
        with mock.patch.object(botocore.auth, "get_current_datetime", return_value=then):
            botocore.auth.SigV4Auth(
                Credentials(self.server.access_key, self.server.secret_key), "echo",
                "us-east-1").add_auth(request)
        status, _, reply = self.server.request("GET", "/things", headers=dict(request.headers))
        self.assertEqual(status, 403)
        self.assertEqual(json.loads(reply), {
            "__type": "RequestExpired",
            "message": "Request timestamp is outside the allowed window"})

    def test_presigned_url_works_with_curl_until_it_expires(self):
        s3 = self.server.client("s3", signature_version="s3v4",
                                s3={"addressing_style": "path"})
        url = s3.generate_presigned_url("get_object", Params={"Bucket": "b", "Key": "a key"},
                                        ExpiresIn=3600)
        status, seen = self.curl(url)
        self.assertEqual(status, 200, seen)
        self.assertEqual((seen["service"], seen["path"]), ("s3", "/b/a%20key"))
        self.assertEqual(seen["headers"]["x-quoravin-verified-arn"], self.ROOT_ARN)

        # Signed ten minutes ago for five: expired, with no waiting for it.
        then = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=10)
        with mock.patch.object(botocore.auth, "get_current_datetime", return_value=then):
            url = s3.generate_presigned_url("get_object", Params={"Bucket": "b", "Key": "a key"},
                                            ExpiresIn=300)
        signed = parse_qs(urlsplit(url).query)["X-Amz-Date"][0]
        self.assertEqual(signed, then.strftime("%Y%m%dT%H%M%SZ"))
        # S3 refuses in its own error document.
        status, reply = self.curl(url, raw=True)
        self.assertEqual(status, 403)
        self.assertIn("<Code>RequestExpired</Code>", reply)
        self.assertIn("<Message>Presigned request is expired or not yet valid</Message>", reply)


if __name__ == "__main__":
    unittest.main()
