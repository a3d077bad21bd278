"""Bodies decoded within a multiple of their size, under enforcement "all": a caller denied
everything who signs a body of many tiny members near its service's bound, in every protocol
that decodes bodies (Query forms, JSON, REST-JSON), is refused with 413 "EntityTooLarge" before
the body is decoded, and the server's peak memory grows by about the body's bytes instead of
twenty to forty times them; a body just inside the bound takes at most the stated multiple of
its bytes; sixteen such calls at once leave the server serving; and the same
caller sending them from several threads for a bounded time leaves the root's ordinary calls
served and the server's memory under its bounds."""

import socket
import threading
import time
import unittest

from harness import ADDRESS_SANITIZED, assert_held, read_reply, resident_bytes
from stream_support import peak_memory_kib, reset_peak
from test_body_bounds import FORM, REST_JSON, Bounded, json_call, signed_head

MIB = 1 << 20
# What the server holds for a refused body besides its bytes: the head, the reply, the audit.
MARGIN_KIB = 8192
# The bytes that bodies being read may hold together (the gateway's body memory).
BODY_MEMORY = 512 * MIB
REFUSAL = b"Request body holds too many members for its size"
# The address sanitizer's allocator keeps its own books: memory is judged without it.
JUDGES_MEMORY = not ADDRESS_SANITIZED
# The most a decoded body may hold, in times its bytes.
MULTIPLE = 16


def dense_form(size):
    """A form of `size` bytes: an action, then empty pairs of three bytes each."""
    head = b"Action=ListUsers&Version=2010-05-08&"
    return head + b"a=&" * ((size - len(head)) // 3)


def dense_json(size):
    """A JSON object of `size` bytes or so whose one array holds numbers of two bytes each."""
    count = (size - 16) // 2
    return b'{"x":[' + b"0," * (count - 1) + b"0]}"


def dense_lists(size):
    """A JSON object of `size` bytes or so whose one array holds empty arrays of three bytes
    each: denser than any service's ordinary calls, DynamoDB's typed attributes included."""
    count = (size - 16) // 3
    return b'{"x":[' + b"[]," * (count - 1) + b"[]]}"


# Per service and protocol (the name its calls are signed for): a path, a head, the shape of
# its body and that body's size, about three quarters of the service's bound.
DENSE_CALLS = [
    ("iam", "/", FORM, dense_form, 24 * MIB),
    ("sts", "/", FORM, dense_form, 768 << 10),
    ("ec2", "/", FORM, dense_form, 768 << 10),
    ("rds", "/", FORM, dense_form, 768 << 10),
    ("monitoring", "/", FORM, dense_form, 768 << 10),
    ("ses", "/", FORM, dense_form, 42 * MIB),
    ("ecs", "/", json_call("1.1", "AmazonEC2ContainerServiceV20141113.RegisterTaskDefinition"),
     dense_json, 12 * MIB),
    ("states", "/", json_call("1.0", "AWSStepFunctions.CreateStateMachine"), dense_json, 6 * MIB),
    ("events", "/", json_call("1.1", "AWSEvents.PutEvents"), dense_json, 6 * MIB),
    ("logs", "/", json_call("1.1", "Logs_20140328.PutLogEvents"), dense_json, 6 * MIB),
    ("ecr", "/", json_call("1.1", "AmazonEC2ContainerRegistry_V20150921.PutImage"), dense_json,
     20 * MIB),
    ("acm", "/", json_call("1.1", "CertificateManager.ImportCertificate"), dense_json, 3 * MIB),
    ("cloudtrail", "/", json_call("1.1", "com.amazonaws.cloudtrail.v20131101."
                                         "CloudTrail_20131101.PutEventSelectors"),
     dense_json, 768 << 10),
    ("route53domains", "/", json_call("1.1", "Route53Domains_v20140515.RegisterDomain"),
     dense_json, 768 << 10),
    ("dynamodb", "/", json_call("1.0", "DynamoDB_20120810.BatchWriteItem"), dense_lists,
     12 * MIB),
    ("kms", "/", json_call("1.1", "TrentService.Encrypt"), dense_json, 768 << 10),
    ("secretsmanager", "/", json_call("1.1", "secretsmanager.CreateSecret"), dense_json,
     768 << 10),
    ("apigateway", "/restapis", REST_JSON, dense_json, 24 * MIB),
    ("lambda", "/2015-03-31/functions", REST_JSON, dense_json, 48 * MIB),
    ("elasticfilesystem", "/2015-02-01/file-systems", REST_JSON, dense_json, 768 << 10),
    ("ses", "/v2/email/outbound-emails", REST_JSON, dense_json, 42 * MIB),
]
def repeated(head, item, tail, size):
    return head + item * ((size - len(head) - len(tail)) // len(item)) + tail


# Bodies just inside the bound: as many members as their size allows, each as small as it may be.
ORDINARY_CALLS = [
    ("iam", FORM, repeated(b"Action=ListUsers&Version=2010-05-08&", b"abc=de&", b"", 24 * MIB)),
    ("ecs", json_call("1.1", "AmazonEC2ContainerServiceV20141113.RegisterTaskDefinition"),
     repeated(b'{"x":[', b'{"name":"a-tag","value":"a-value"},', b"0]}", 12 * MIB)),
    ("states", json_call("1.0", "AWSStepFunctions.CreateStateMachine"),
     repeated(b'{"x":[', b'"abcdefgh",', b"0]}", 6 * MIB)),
]
# EC2's protocol answers every client error but a denial 400.
REFUSAL_STATUS = {"ec2": 400}


class Denied(Bounded):
    """A server with a caller whose only policy denies everything (`denied`)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pid = cls.server.process.pid

    def send(self, service, path, headers, body):
        head = signed_head(self.server, service, body, headers, self.denied, path=path)
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=120) as sock:
            sock.sendall(head + body)
            return read_reply(sock)

    def assert_served(self):
        """The root's ordinary calls of the services filled are answered."""
        self.assertIsNone(self.server.process.poll())
        self.server.client("iam").list_users()
        self.server.client("ecs").list_clusters()
        self.server.client("stepfunctions").list_state_machines()


class DenseBodies(Denied):
    def test_a_dense_body_is_refused_before_it_is_decoded(self):
        for service, path, headers, shape, size in DENSE_CALLS:
            with self.subTest(service=service, path=path):
                body = shape(size)
                reset_peak(self.pid)
                before = peak_memory_kib(self.pid)
                status, answered, reply = self.send(service, path, headers, body)
                added = peak_memory_kib(self.pid) - before
                self.assertEqual(status, REFUSAL_STATUS.get(service, 413), reply[:300])
                # The code in the body, or in the header the REST-JSON protocols read.
                code = answered.get("x-amzn-errortype", "").encode() + reply
                self.assertIn(b"EntityTooLarge", code)
                self.assertIn(REFUSAL, reply)
                # The body's bytes, held while it is read and once handed on; nothing decoded.
                if JUDGES_MEMORY:
                    self.assertLess(added, 2 * (len(body) >> 10) + MARGIN_KIB)

    def test_a_body_inside_the_bound_holds_no_more_than_the_multiple(self):
        for service, headers, body in ORDINARY_CALLS:
            with self.subTest(service=service):
                reset_peak(self.pid)
                before = peak_memory_kib(self.pid)
                status, _, reply = self.send(service, "/", headers, body)
                added = peak_memory_kib(self.pid) - before
                # Decoded, then denied (or, in Step Functions, found short of a name).
                self.assertIn(status, (400, 403), reply[:300])
                if JUDGES_MEMORY:
                    self.assertLess(added, MULTIPLE * (len(body) >> 10) + MARGIN_KIB)

    def test_sixteen_dense_calls_at_once_leave_the_server_serving(self):
        body = dense_form(24 * MIB)
        statuses = []

        def call():
            statuses.append(self.send("iam", "/", FORM, body)[0])

        reset_peak(self.pid)
        before = resident_bytes(self.pid)
        threads = [threading.Thread(target=call) for _ in range(16)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=180)
        self.assertEqual(len(statuses), 16)
        # Refused as dense, or, with the bodies' memory taken, asked to slow down.
        self.assertTrue(set(statuses) <= {413, 503}, statuses)
        self.assertIn(413, statuses)
        if JUDGES_MEMORY:
            self.assertLess(peak_memory_kib(self.pid) - (before >> 10),
                            (BODY_MEMORY >> 10) + MARGIN_KIB)
        self.assert_served()


class Fill(Denied):
    """The caller denied everything fills what she can, from several threads, for a bounded
    time: calls and bytes are counted, and each thread stops at its share of both."""

    THREADS = 4
    SECONDS = 6
    CALLS_PER_THREAD = 24
    BYTES_PER_THREAD = 400 * MIB
    ROUND = [("iam", "/", FORM, dense_form, 24 * MIB),
             ("ecs", "/", json_call("1.1", "AmazonEC2ContainerServiceV20141113."
                                           "RegisterTaskDefinition"), dense_json, 12 * MIB),
             ("states", "/", json_call("1.0", "AWSStepFunctions.CreateStateMachine"),
              dense_json, 6 * MIB)]

    def test_a_fill_leaves_the_root_served_and_memory_bounded(self):
        bodies = [(service, path, headers, shape(size))
                  for service, path, headers, shape, size in self.ROUND]
        sent = []
        refused = []
        deadline = time.monotonic() + self.SECONDS

        def fill(offset):
            calls = sent_bytes = 0
            while (time.monotonic() < deadline and calls < self.CALLS_PER_THREAD
                   and sent_bytes < self.BYTES_PER_THREAD):
                service, path, headers, body = bodies[(offset + calls) % len(bodies)]
                status = self.send(service, path, headers, body)[0]
                calls += 1
                sent_bytes += len(body)
                refused.append(status >= 400)
            sent.append((calls, sent_bytes))

        reset_peak(self.pid)
        before = resident_bytes(self.pid)
        threads = [threading.Thread(target=fill, args=(n,)) for n in range(self.THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=self.SECONDS + 180)
        self.assertEqual(len(sent), self.THREADS)
        self.assertGreaterEqual(sum(calls for calls, _ in sent), self.THREADS)
        self.assertTrue(all(refused))
        self.assert_served()
        # What the bodies in flight may hold, and the margin; no decoding of any of them.
        if JUDGES_MEMORY:
            self.assertLess(peak_memory_kib(self.pid) - (before >> 10),
                            (BODY_MEMORY >> 10) + MARGIN_KIB)
            assert_held(self, self.pid, before, BODY_MEMORY + (MARGIN_KIB << 10))


if __name__ == "__main__":
    unittest.main()
