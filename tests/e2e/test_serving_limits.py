"""No client can hold the server: deadlines on request heads, bodies and HTTP/2 header blocks,
framing that cannot be trusted, the connection bound, HTTP/2 streams across connections and the
memory that buffered bodies take. Each test holds the server the way a hostile client would and
checks that it lets go, answers others meanwhile, and goes on serving afterwards."""

import hashlib
import resource
import socket
import ssl
import struct
import time
import unittest
import urllib.parse

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import Server, ServerTestCase, read_reply

HEALTH = b"GET /_quoravin/health HTTP/1.1\r\nHost: a\r\n\r\n"
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
# One pacing step of a slow client, and how many it may take before the test gives up.
STEP = 0.1
STEPS = 300


def raise_open_files(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(wanted, soft)), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def read_until_closed(sock, timeout=30):
    """Everything the peer sends until it closes; raises socket.timeout when it never does."""
    sock.settimeout(timeout)
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            return data
        if not chunk:
            return data
        data += chunk


def signed_head(server, body, secret=None, declare_hash=False, expect_continue=False,
                access_key=None):
    """The head of a SigV4-signed IAM query call carrying `body` (form-encoded)."""
    headers = {"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"}
    if declare_hash:
        headers["X-Amz-Content-SHA256"] = hashlib.sha256(body).hexdigest()
    request = botocore.awsrequest.AWSRequest(method="POST", url=server.endpoint + "/", data=body,
                                             headers=headers)
    credentials = botocore.credentials.Credentials(access_key or server.access_key,
                                                   secret or server.secret_key)
    botocore.auth.SigV4Auth(credentials, "iam", "us-east-1").add_auth(request)
    lines = ["POST / HTTP/1.1", f"Host: 127.0.0.1:{server.port}", f"Content-Length: {len(body)}"]
    lines += [f"{name}: {value}" for name, value in request.headers.items()
              if name.lower() not in ("host", "content-length")]
    if expect_continue:
        lines.append("Expect: 100-continue")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def list_users_body(size):
    body = b"Action=ListUsers&Version=2010-05-08&Pad="
    return body + b"a" * (size - len(body))


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(
        ">I", stream) + payload


def literal(name, value):
    """An HPACK literal header field without indexing, new name (lengths below 127)."""
    return bytes([0, len(name)]) + name + bytes([len(value)]) + value


def request_block(path, length):
    return (literal(b":method", b"POST") + literal(b":scheme", b"http")
            + literal(b":path", path) + literal(b":authority", b"a")
            + literal(b"content-length", str(length).encode()))


class Assertions:
    def assert_serving(self, server):
        status, _, body = server.request("GET", "/_quoravin/health", timeout=10)
        self.assertEqual(status, 200, body)


class SlowClients(Assertions, ServerTestCase):
    server_env = {"QUORAVIN_HTTP_HEAD_TIMEOUT_MS": "500", "QUORAVIN_HTTP_BODY_GRACE_MS": "500",
                  "QUORAVIN_HTTP_MIN_BODY_RATE": "1000000"}

    def dribble(self, sock, data):
        """Sends `data` a byte per step until the server answers; returns what it answered."""
        sock.settimeout(STEP)
        for step in range(STEPS):
            sock.sendall(data[step % len(data):step % len(data) + 1])
            try:
                reply = sock.recv(65536)
            except socket.timeout:
                continue
            return reply + read_until_closed(sock)
        self.fail(f"the server still waited after {STEPS} bytes")

    def test_a_request_head_sent_a_byte_at_a_time_is_cut_at_its_deadline(self):
        with self.server.connect() as sock:
            sock.sendall(b"GET /_quoravin/health HTTP/1.1\r\nHost: a\r\nX-Pad: ")
            reply = self.dribble(sock, b"a")
        self.assertTrue(reply.startswith(b"HTTP/1.1 408 "), reply)
        self.assertIn(b"connection: close", reply)
        self.assert_serving(self.server)

    def test_a_body_slower_than_the_minimum_rate_is_refused_in_the_callers_shape(self):
        body = list_users_body(4096)
        with self.server.connect() as sock:
            sock.sendall(signed_head(self.server, body))
            reply = self.dribble(sock, b"a")
        self.assertTrue(reply.startswith(b"HTTP/1.1 400 "), reply)
        self.assertIn(b"<Code>RequestTimeout</Code>", reply)
        self.assert_serving(self.server)

    def test_an_http2_header_block_that_never_ends_is_closed_at_its_deadline(self):
        block = request_block(b"/_quoravin/health", 0)
        with self.server.connect() as sock:
            # HEADERS without END_HEADERS: only a CONTINUATION may follow, and none does.
            sock.sendall(PREFACE + frame(4, 0, 0) + frame(1, 1, 1, block[:20]))
            read_until_closed(sock)
        self.assert_serving(self.server)

    def test_transfer_codings_that_do_not_end_in_chunked_are_refused_and_closed(self):
        smuggled = HEALTH
        for coding in ["xchunked", "chunked, identity", "identity", "gzip", "chunked, chunked",
                       "chunked\r\nTransfer-Encoding: gzip"]:
            with self.subTest(coding=coding), self.server.connect() as sock:
                sock.sendall(b"POST /_quoravin/health HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
                             + coding.encode() + b"\r\n\r\n" + smuggled)
                reply = read_until_closed(sock)
                self.assertTrue(reply.startswith(b"HTTP/1.1 400 "), reply)
                # The body was never taken for a request of its own.
                self.assertEqual(reply.count(b"HTTP/1.1 "), 1, reply)
        self.assert_serving(self.server)


class ConnectionBound(Assertions, unittest.TestCase):
    def test_two_thousand_idle_connections_leave_room_for_a_new_client(self):
        if raise_open_files(2200) < 2200:
            self.skipTest("this process may not open 2,200 files")
        with Server() as server:
            held = []
            try:
                for number in range(2000):
                    sock = server.connect()
                    held.append(sock)
                    if number % 2:
                        sock.sendall(b"GET /_quoravin/health HT")  # half a request line
                # A new client is accepted and answered while all of them stay open.
                self.assert_serving(server)
            finally:
                for sock in held:
                    sock.close()
            self.assert_serving(server)

    def test_at_the_bound_the_longest_idle_connection_makes_room(self):
        with Server(env={"QUORAVIN_HTTP_MAX_CONNECTIONS": "8"}) as server:
            held = []
            try:
                # Each is served once in turn, so the first has waited longest since.
                for _ in range(8):
                    held.append(server.connect())
                    held[-1].sendall(HEALTH)
                    self.assertEqual(read_reply(held[-1])[0], 200)
                    # A connection counts as idle once its thread is back waiting, a moment after
                    # its reply; on a busy machine the next one could otherwise get there first.
                    time.sleep(0.2)
                # A reply reaches the client a moment before its connection counts as idle; on a
                # busy machine that moment can be long.
                time.sleep(1)
                with server.connect() as newcomer:
                    newcomer.sendall(HEALTH)
                    self.assertEqual(read_reply(newcomer)[0], 200)
                try:
                    self.assertEqual(read_until_closed(held[0], timeout=10), b"")
                except socket.timeout:
                    closed = []
                    for number, sock in enumerate(held):
                        try:
                            sock.settimeout(0.2)
                            closed.append((number, sock.recv(1) == b""))
                        except (socket.timeout, OSError) as error:
                            closed.append((number, repr(error)))
                    self.fail(f"the first connection stayed open; closed: {closed}\n"
                              + server.output())
                held[-1].sendall(HEALTH)
                self.assertEqual(read_reply(held[-1])[0], 200)
            finally:
                for sock in held:
                    sock.close()


class StreamsAcrossConnections(Assertions, unittest.TestCase):
    def test_streams_waiting_for_their_bodies_leave_threads_for_handshakes(self):
        if raise_open_files(256) < 256:
            self.skipTest("this process may not open 256 files")
        tls_port = socket.socket()
        tls_port.bind(("127.0.0.1", 0))
        port = tls_port.getsockname()[1]
        tls_port.close()
        with Server(env={"QUORAVIN_TLS_LISTEN": f"127.0.0.1:{port}"}) as server:
            held = []
            try:
                block = request_block(b"/_quoravin/partitions", 10)
                for _ in range(40):
                    sock = server.connect(timeout=30)
                    held.append(sock)
                    frames = PREFACE + frame(4, 0, 0)
                    # 128 requests whose bodies never come (END_HEADERS, no END_STREAM).
                    for stream in range(1, 257, 2):
                        frames += frame(1, 4, stream, block)
                    sock.sendall(frames + frame(6, 0, 0, b"heldheld"))
                for sock in held:
                    self.wait_for_ping_ack(sock)
                # The handshake runs and fails (no certificate for the name): it is not stuck.
                context = ssl.create_default_context()
                context.check_hostname = False
                context.verify_mode = ssl.CERT_NONE
                with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
                    with self.assertRaises(ssl.SSLError):
                        context.wrap_socket(raw, server_hostname="nothing.example")
                self.assert_serving(server)
            finally:
                for sock in held:
                    sock.close()
            self.assert_serving(server)

    def wait_for_ping_ack(self, sock):
        """Reads frames until the PING acknowledgement: every frame before it was processed."""
        data = b""
        while True:
            while len(data) >= 9:
                length = int.from_bytes(data[:3], "big")
                if len(data) < 9 + length:
                    break
                kind, flags = data[3], data[4]
                if kind == 6 and flags & 1:
                    return
                data = data[9 + length:]
            chunk = sock.recv(65536)
            if not chunk:
                self.fail("the connection closed before the PING was acknowledged")
            data += chunk


class BufferedBodies(Assertions, ServerTestCase):
    server_env = {"QUORAVIN_BODY_MEMORY_LIMIT": str(4 << 20)}

    def test_bodies_past_the_shared_memory_bound_are_refused_with_slow_down(self):
        # 4 MiB, the last 512 KiB of them kept for callers with a known key (the root here).
        body = list_users_body(15 << 18)
        unsigned = (b"POST /held HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1024\r\n\r\n"
                    + b"u" * 1024)
        with self.server.connect() as holder:
            holder.sendall(signed_head(self.server, body, expect_continue=True))
            self.assertTrue(holder.recv(4096).startswith(b"HTTP/1.1 100 "))
            # Memory is held for the bytes that came, not for the length declared: all but the
            # last byte of 3.75 MiB. Once the server has them, an unsigned KiB finds only the
            # reserve left (and takes too little to ever turn the holder away meanwhile).
            holder.sendall(body[:-1])
            deadline = time.monotonic() + 30
            while True:
                with self.server.connect() as probe:
                    probe.sendall(unsigned)
                    status, _, reply = read_reply(probe)
                if status == 503 or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            self.assertEqual(status, 503, reply)
            self.assertIn(b"<Code>SlowDown</Code>", reply)
            # A call with a known key may take the reserve, but not more than there is.
            second_body = list_users_body(1 << 20)
            with self.server.connect() as second:
                second.sendall(signed_head(self.server, second_body) + second_body)
                status, _, reply = read_reply(second)
            self.assertEqual(status, 503, reply)
            self.assertIn(b"<Code>SlowDown</Code>", reply)
            holder.sendall(body[-1:])
            status, _, reply = read_reply(holder)
            self.assertEqual(status, 200, reply)
        # The holder was answered, so its memory is free again.
        with self.server.connect() as third:
            third.sendall(signed_head(self.server, body) + body)
            status, _, reply = read_reply(third)
        self.assertEqual(status, 200, reply)

    def test_calls_refused_by_their_head_are_answered_before_any_body(self):
        declared = 200 << 20
        cases = [
            # Unsigned and addressed to no service.
            (b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: %d\r\n\r\n" % declared, 403,
             b"MissingAuthenticationToken"),
            # Signed for a service that does not exist.
            (b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: %d\r\nAuthorization: AWS4-HMAC-SHA256 "
             b"Credential=AKIAEXAMPLE/20250101/us-east-1/nothing/aws4_request, SignedHeaders=host, "
             b"Signature=00\r\n\r\n" % declared, 400, b"UnknownService"),
        ]
        body = list_users_body(1 << 20)
        # Signed with a wrong secret over the payload hash it declares.
        cases.append((signed_head(self.server, body, secret="wrong", declare_hash=True), 403,
                      b"SignatureDoesNotMatch"))
        for head, status, code in cases:
            with self.subTest(code=code), self.server.connect() as sock:
                sock.sendall(head)
                answered, _, reply = read_reply(sock)
                self.assertEqual(answered, status, reply)
                self.assertIn(code, reply)
        # A declared hash that the body then belies is caught once the body is read.
        head = signed_head(self.server, body, declare_hash=True)
        with self.server.connect() as sock:
            sock.sendall(head + b"b" * len(body))
            status, _, reply = read_reply(sock)
        self.assertEqual(status, 403, reply)
        # And the honest call goes through.
        with self.server.connect() as sock:
            sock.sendall(head + body)
            status, _, reply = read_reply(sock)
        self.assertEqual(status, 200, reply)


class UnknownKeysUnderEnforcement(ServerTestCase):
    server_config = {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}

    def test_a_key_nobody_owns_is_refused_before_its_body(self):
        # The signature covers a body not yet sent: only the key can be judged, and it is.
        body = list_users_body(1 << 20)
        head = signed_head(self.server, body, access_key="AKIA" + "0" * 16)
        with self.server.connect() as sock:
            sock.sendall(head)
            status, _, reply = read_reply(sock)
        self.assertEqual(status, 403, reply)
        self.assertIn(b"InvalidClientTokenId", reply)
        # The root's own key goes on to have its body read and checked.
        with self.server.connect() as sock:
            sock.sendall(signed_head(self.server, body) + body)
            status, _, reply = read_reply(sock)
        self.assertEqual(status, 200, reply)


if __name__ == "__main__":
    unittest.main()
