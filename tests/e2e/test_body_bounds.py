"""Request bodies held to their service's bound, under enforcement "all": a caller denied
everything who declares, or streams, 24 MiB to SQS or SNS is refused before the body is read
(413 "EntityTooLarge") and the server's peak memory barely moves; the largest valid call of each
protocol (a message and its attributes at the service's size limit, written in the encoding that
takes the most bytes) still goes through; and an allowed caller past the bound gets the clear
error."""

import base64
import io
import json
import os
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import zipfile

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import ACCOUNT_ID, ServerTestCase, error_of, read_reply
from stream_support import peak_memory_kib

MIB = 1 << 20
SQS_BOUND = 5 * MIB
SNS_BOUND = 1_572_864
# Base64 of these bytes is "++++…": each character the form then writes as "%2B".
WORST_BINARY = bytes([0xFB, 0xEF, 0xBE])
DENY_ALL = json.dumps({"Version": "2012-10-17",
                       "Statement": [{"Effect": "Deny", "Action": "*", "Resource": "*"}]})
FORM = {"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"}
SETTINGS = {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}


def json_call(version, target):
    return {"Content-Type": f"application/x-amz-json-{version}", "X-Amz-Target": target}


REST_JSON = {"Content-Type": "application/json"}
# Per service (the name its calls are signed for): a path and head of its largest call, and
# its bound.
SERVICE_BOUNDS = [
    ("acm", "/", json_call("1.1", "CertificateManager.ImportCertificate"), 4 * MIB),
    ("apigateway", "/restapis", REST_JSON, 32 * MIB),
    ("cloudtrail", "/", json_call("1.1", "com.amazonaws.cloudtrail.v20131101."
                                         "CloudTrail_20131101.PutEventSelectors"), MIB),
    ("monitoring", "/", FORM, 8 * MIB),
    ("ec2", "/", FORM, MIB),
    ("ecr", "/", json_call("1.1", "AmazonEC2ContainerRegistry_V20150921.PutImage"), 28 * MIB),
    ("ecs", "/", json_call("1.1", "AmazonEC2ContainerServiceV20141113.RegisterTaskDefinition"),
     16 * MIB),
    ("elasticfilesystem", "/2015-02-01/file-systems", REST_JSON, MIB),
    ("events", "/", json_call("1.1", "AWSEvents.PutEvents"), 8 * MIB),
    ("iam", "/", FORM, 32 * MIB),
    ("lambda", "/2015-03-31/functions", REST_JSON, 72 * MIB),
    ("logs", "/", json_call("1.1", "Logs_20140328.PutLogEvents"), 8 * MIB),
    ("rds", "/", FORM, MIB),
    ("route53", "/2013-04-01/hostedzone", {"Content-Type": "application/xml"}, MIB),
    ("route53domains", "/", json_call("1.1", "Route53Domains_v20140515.RegisterDomain"), MIB),
    ("s3files", "/file-systems", REST_JSON, MIB),
    ("s3tables", "/buckets", REST_JSON, MIB),
    ("ses", "/", FORM, 56 * MIB),
    ("ses", "/v2/email/outbound-emails", REST_JSON, 56 * MIB),
    ("states", "/", json_call("1.0", "AWSStepFunctions.CreateStateMachine"), 8 * MIB),
    ("sts", "/", FORM, MIB),
]
# EC2's protocol answers every client error but a denial 400.
REFUSAL_STATUS = {"ec2": 400}


def signed_head(server, service, body, headers, key, chunked=False, path="/", length=None):
    """The head of a call to `service` at `path` signed with `key` over `body`, declaring
    `length` bytes (those of `body` if none)."""
    request = botocore.awsrequest.AWSRequest(method="POST", url=server.endpoint + path,
                                             data=body, headers=headers)
    credentials = botocore.credentials.Credentials(*key)
    botocore.auth.SigV4Auth(credentials, service, "us-east-1").add_auth(request)
    declared = len(body) if length is None else length
    length = "Transfer-Encoding: chunked" if chunked else f"Content-Length: {declared}"
    lines = [f"POST {path} HTTP/1.1", f"Host: 127.0.0.1:{server.port}", length]
    lines += [f"{name}: {value}" for name, value in request.headers.items()
              if name.lower() not in ("host", "content-length")]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def form(pairs):
    return urllib.parse.urlencode(pairs).encode()


def sqs_json(url, message):
    return (json.dumps({"QueueUrl": url, "MessageBody": message}).encode(),
            {"Content-Type": "application/x-amz-json-1.0",
             "X-Amz-Target": "AmazonSQS.SendMessage"})


def sqs_query(url, message, binary=None):
    pairs = [("Action", "SendMessage"), ("Version", "2012-11-05"), ("QueueUrl", url),
             ("MessageBody", message)]
    if binary is not None:
        pairs += [("MessageAttribute.1.Name", "b"),
                  ("MessageAttribute.1.Value.DataType", "Binary"),
                  ("MessageAttribute.1.Value.BinaryValue", base64.b64encode(binary).decode())]
    return form(pairs), FORM


def sns_query(topic, message):
    return form([("Action", "Publish"), ("TopicArn", topic), ("Message", message)]), FORM


class Bounded(ServerTestCase):
    """A server with a caller denied everything, a queue and a topic."""

    server_config = SETTINGS

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        iam = cls.server.client("iam")
        iam.create_user(UserName="denied")
        iam.put_user_policy(UserName="denied", PolicyName="deny", PolicyDocument=DENY_ALL)
        made = iam.create_access_key(UserName="denied")["AccessKey"]
        cls.denied = (made["AccessKeyId"], made["SecretAccessKey"])
        cls.root = (cls.server.access_key, cls.server.secret_key)
        cls.url = cls.server.client("sqs").create_queue(QueueName="bounded")["QueueUrl"]
        cls.topic = cls.server.client("sns").create_topic(Name="bounded")["TopicArn"]

    def exchange(self, head, body=b""):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=30) as sock:
            sock.sendall(head + body)
            return read_reply(sock)


class DeniedLargeBodies(Bounded):
    """On a server of its own: its peak memory shows only what these calls took."""

    def test_large_bodies_are_refused_before_they_are_read(self):
        message = "x" * (24 * MIB)
        cases = [
            ("sqs", "SQS, JSON", *sqs_json(self.url, message), b'"__type":"EntityTooLarge"'),
            ("sqs", "SQS, Query", *sqs_query(self.url, message), b"<Code>EntityTooLarge</Code>"),
            ("sns", "SNS, Query", *sns_query(self.topic, message), b"<Code>EntityTooLarge</Code>"),
        ]
        pid = self.server.process.pid
        for service, name, body, headers, code in cases:
            with self.subTest(name):
                before = peak_memory_kib(pid)
                started = time.monotonic()
                # Only the head is sent: the answer must come without the body.
                status, _, reply = self.exchange(
                    signed_head(self.server, service, body, headers, self.denied))
                self.assertEqual(status, 413, reply)
                self.assertIn(code, reply)
                self.assertLess(time.monotonic() - started, 5)
                self.assertLess(peak_memory_kib(pid) - before, 4096)

        # Streamed without a length, the body is cut at the bound as it comes: what is read
        # never reaches a decision.
        body, headers = sns_query(self.topic, message)
        before = peak_memory_kib(pid)
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=30) as sock:
            sock.sendall(signed_head(self.server, "sns", body, headers, self.denied,
                                     chunked=True))
            try:
                for at in range(0, len(body), MIB):
                    piece = body[at:at + MIB]
                    sock.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
                sock.sendall(b"0\r\n\r\n")
            except OSError:
                pass  # the server answered and closed before the rest was sent
            status, _, reply = read_reply(sock)
        self.assertEqual(status, 413, reply)
        self.assertIn(b"<Code>EntityTooLarge</Code>", reply)
        self.assertLess(peak_memory_kib(pid) - before, (SNS_BOUND >> 10) + 8192)

    def test_bodies_of_many_tiny_members_are_refused_before_they_are_decoded(self):
        # Within the byte bounds, but of hundreds of thousands of members: each would decode
        # to many times its bytes.
        tiny = "&".join(f"a{n}=" for n in range(150_000))
        crowded_json = json.dumps({"QueueUrl": self.url, "MessageBody": "x",
                                   "MessageAttributes": {"a": {"DataType": "String",
                                                               "StringValue": "v"}},
                                   "x": [0] * 2_000_000}, separators=(",", ":")).encode()
        cases = [
            ("SQS, JSON", "sqs", crowded_json, sqs_json(self.url, "")[1],
             b'"__type":"EntityTooLarge"'),
            ("SQS, Query", "sqs", sqs_query(self.url, "x")[0] + b"&" + tiny.encode(), FORM,
             b"<Code>EntityTooLarge</Code>"),
            ("SNS, Query", "sns", sns_query(self.topic, "x")[0] + b"&" + tiny.encode(), FORM,
             b"<Code>EntityTooLarge</Code>"),
        ]
        pid = self.server.process.pid
        for name, service, body, headers, code in cases:
            with self.subTest(name):
                self.assertLess(len(body), SNS_BOUND if service == "sns" else SQS_BOUND)
                before = peak_memory_kib(pid)
                status, _, reply = self.exchange(
                    signed_head(self.server, service, body, headers, self.denied), body)
                self.assertEqual(status, 413, reply)
                self.assertIn(code, reply)
                self.assertIn(b"more members than any call of the service takes", reply)
                # The body itself, held once; no decoding of it.
                self.assertLess(peak_memory_kib(pid) - before, (len(body) >> 10) + 4096)

    def test_each_service_refuses_a_body_past_its_bound_from_its_length(self):
        pid = self.server.process.pid
        for service, path, headers, bound in SERVICE_BOUNDS:
            with self.subTest(service=service, path=path):
                before = peak_memory_kib(pid)
                started = time.monotonic()
                # Only the head is sent: the answer must come without the body.
                status, answered, reply = self.exchange(signed_head(
                    self.server, service, b"", headers, self.denied, path=path,
                    length=bound + 1))
                self.assertEqual(status, REFUSAL_STATUS.get(service, 413), reply)
                # The code in the body, or in the header the REST-JSON protocols read.
                code = answered.get("x-amzn-errortype", "").encode() + reply
                self.assertIn(b"EntityTooLarge", code)
                self.assertIn(b"Request body exceeds limit", reply)
                self.assertLess(time.monotonic() - started, 5)
                self.assertLess(peak_memory_kib(pid) - before, 4096)


class LargestValidCalls(Bounded):
    def test_the_largest_valid_calls_go_through(self):
        sqs = self.server.client("sqs")
        sns = self.server.client("sns")
        # A message and its attributes at 1 MiB (SQS) and 256 KiB (SNS), in the encoding that
        # takes the most bytes: "é" as "\u00e9" (JSON) or "%C3%A9" (Query), a binary value as
        # base64 written "%2B…".
        sqs_binary = WORST_BINARY * ((MIB - len("x") - len("b") - len("Binary")) // 3)
        sns_binary = WORST_BINARY * ((262_144 - len("x") - len("b") - len("Binary")) // 3)
        text = "é" * (MIB // 2)
        signed = [("SQS, JSON, text", "sqs", *sqs_json(self.url, text)),
                  ("SQS, Query, text", "sqs", *sqs_query(self.url, text)),
                  ("SQS, Query, binary", "sqs", *sqs_query(self.url, "x", sqs_binary))]
        for name, service, body, headers in signed:
            with self.subTest(name):
                self.assertGreater(len(body), MIB)
                status, _, reply = self.exchange(
                    signed_head(self.server, service, body, headers, self.root), body)
                self.assertEqual(status, 200, reply[:300])
                self.assertIn(b"MD5OfMessageBody", reply)
        sizes = sorted(len(m["Body"]) for m in self.drain(sqs, len(signed)))
        self.assertEqual(sizes, [1, len(text), len(text)])

        # The batches with the most members: 10 entries of 10 attributes each.
        attributes = {f"a{n}": {"DataType": "String", "StringValue": "v"} for n in range(10)}
        sent = sqs.send_message_batch(QueueUrl=self.url, Entries=[
            {"Id": str(n), "MessageBody": "m", "MessageAttributes": attributes}
            for n in range(10)])
        self.assertEqual(len(sent["Successful"]), 10)
        self.assertEqual(len(self.drain(sqs, 10)), 10)
        published = sns.publish_batch(TopicArn=self.topic, PublishBatchRequestEntries=[
            {"Id": str(n), "Message": "m", "MessageAttributes": attributes} for n in range(10)])
        self.assertEqual(len(published["Successful"]), 10)

        sns.publish(TopicArn=self.topic, Message="é" * (262_144 // 2))
        sns.publish(TopicArn=self.topic, Message="x",
                    MessageAttributes={"b": {"DataType": "Binary", "BinaryValue": sns_binary}})

    def drain(self, sqs, count):
        received = []
        deadline = time.monotonic() + 30
        while len(received) < count and time.monotonic() < deadline:
            page = sqs.receive_message(QueueUrl=self.url, MaxNumberOfMessages=10,
                                       WaitTimeSeconds=1)
            for message in page.get("Messages", []):
                received.append(message)
                sqs.delete_message(QueueUrl=self.url, ReceiptHandle=message["ReceiptHandle"])
        return received

    def test_an_allowed_body_past_the_bound_gets_the_clear_error(self):
        sqs = self.server.client("sqs")
        sns = self.server.client("sns")
        cases = [
            ("SQS", lambda: sqs.send_message(QueueUrl=self.url, MessageBody="x" * SQS_BOUND)),
            ("SNS", lambda: sns.publish(TopicArn=self.topic, Message="x" * SNS_BOUND)),
        ]
        for name, call in cases:
            with self.subTest(name):
                self.assertEqual(error_of(call),
                                 ("EntityTooLarge", "Request body exceeds limit", 413))


def saml_metadata(size):
    """A SAML 2.0 metadata document of `size` bytes, padded with a comment of "<", which the
    query form writes as "%3C": three bytes a byte."""
    with tempfile.TemporaryDirectory() as temp:
        key, pem = os.path.join(temp, "key.pem"), os.path.join(temp, "certificate.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=idp", "-days", "1", "-keyout", key, "-out", pem],
                       check=True, capture_output=True)
        with open(pem) as read:
            certificate = "".join(line for line in read.read().splitlines()
                                  if "CERTIFICATE" not in line)
    head = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<md:EntityDescriptor xmlns:md="urn:oasis:names:tc:SAML:2.0:metadata"'
            ' xmlns:ds="http://www.w3.org/2000/09/xmldsig#"'
            ' entityID="https://idp.example.com/metadata" validUntil="2030-01-01T00:00:00Z">')
    tail = ('<md:IDPSSODescriptor protocolSupportEnumeration='
            '"urn:oasis:names:tc:SAML:2.0:protocol"><md:KeyDescriptor use="signing">'
            f'<ds:KeyInfo><ds:X509Data><ds:X509Certificate>{certificate}'
            '</ds:X509Certificate></ds:X509Data></ds:KeyInfo></md:KeyDescriptor>'
            '<md:SingleSignOnService Binding="urn:oasis:names:tc:SAML:2.0:bindings:HTTP-Redirect"'
            ' Location="https://idp.example.com/sso"/></md:IDPSSODescriptor></md:EntityDescriptor>')
    padding = size - len(head) - len(tail) - len("<!---->")
    return head + "<!--" + "<" * padding + "-->" + tail


def stored_zip(size):
    """A zip archive of about `size` bytes that does not compress."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_STORED) as archive:
        archive.writestr("app.py", "def handler(event, context):\n    return event\n")
        archive.writestr("data.bin", os.urandom(size - 512))
    return out.getvalue()


class LargestValidCallPerService(Bounded):
    """The calls that a bound of their service has to hold, at or near the service's own
    maximum and in the encoding that takes the most bytes."""

    server_config = {**SETTINGS, "lambda": {"runtimes": {
        "python3.11": "quoravin/lambda-python3.11"}}}

    def test_the_largest_calls_still_go_through(self):
        iam = self.server.client("iam")
        trust = json.dumps({"Version": "2012-10-17", "Statement": [{
            "Effect": "Allow", "Principal": {"Service": ["lambda.amazonaws.com",
                                                         "states.amazonaws.com"]},
            "Action": "sts:AssumeRole"}]})
        role = iam.create_role(RoleName="large", AssumeRolePolicyDocument=trust)["Role"]["Arn"]
        # IAM: metadata of 10,000,000 bytes, about 30 MB once percent-encoded (32 MiB bound).
        metadata = saml_metadata(10_000_000)
        created = iam.create_saml_provider(Name="large", SAMLMetadataDocument=metadata)
        self.assertTrue(created["SAMLProviderArn"].endswith(":saml-provider/large"))
        # Step Functions: a definition of 1,048,576 characters, every one of its comment's
        # written "\u00e9" (about 6 MiB; 8 MiB bound).
        shell = json.dumps({"Comment": "", "StartAt": "Done",
                            "States": {"Done": {"Type": "Succeed"}}}, ensure_ascii=False)
        definition = shell.replace('""', '"' + "é" * (1_048_576 - len(shell)) + '"')
        self.assertEqual(len(definition), 1_048_576)
        machine = self.server.client("stepfunctions").create_state_machine(
            name="large", definition=definition, roleArn=role)
        self.assertIn(":stateMachine:large", machine["stateMachineArn"])
        # Lambda: a zip near the direct-upload maximum, base64 in JSON (about 69 MB; 72 MiB
        # bound).
        code = stored_zip(52_000_000)
        function = self.server.client("lambda").create_function(
            FunctionName="large", Runtime="python3.11", Handler="app.handler", Role=role,
            Code={"ZipFile": code})
        self.assertEqual(function["CodeSize"], len(code))


if __name__ == "__main__":
    unittest.main()
