"""The server as a client meets it: the health route, keep-alive, 100-continue and the stop."""

import http.client
import json
import signal
import socket
import subprocess
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import botocore.exceptions

from harness import Server, ServerTestCase, read_reply

HEALTH = b'{"status":"ok"}'
# What the server logs when connections outlast the drain at the stop.
DRAIN_EXPIRED = "connections still open after"


def closed_by_peer(sock, timeout):
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class HealthAndConnections(ServerTestCase):
    def test_health_answers_every_method_with_or_without_credentials(self):
        for method, body in [("GET", None), ("POST", b"{}"), ("DELETE", None), ("PUT", b"x" * 100)]:
            with self.subTest(method=method):
                status, headers, reply = self.server.request(method, "/_quoravin/health", body)
                self.assertEqual((status, reply), (200, HEALTH))
                self.assertEqual(headers["content-type"], "application/json")
                self.assertEqual(headers["content-length"], "15")
        signed = botocore.awsrequest.AWSRequest(
            method="GET", url=self.server.endpoint + "/_quoravin/health")
        credentials = botocore.credentials.Credentials(self.server.access_key, self.server.secret_key)
        botocore.auth.SigV4Auth(credentials, "sqs", "us-east-1").add_auth(signed)
        status, _, reply = self.server.request("GET", "/_quoravin/health",
                                               headers=dict(signed.headers.items()))
        self.assertEqual((status, reply), (200, HEALTH))

    def test_requests_share_one_keep_alive_connection(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        self.addCleanup(connection.close)
        sockets = set()
        for _ in range(3):
            connection.request("GET", "/_quoravin/health")
            reply = connection.getresponse()
            self.assertEqual(reply.read(), HEALTH)
            self.assertIsNone(reply.getheader("connection"))
            sockets.add(id(connection.sock))
        self.assertEqual(len(sockets), 1, "the server closed a keep-alive connection")

    def test_http2_with_prior_knowledge_is_served_on_the_same_port(self):
        url = self.server.endpoint + "/_quoravin/health"
        for options, body in [([], None), (["-X", "PUT", "--data-binary", "@-"], b"x" * 3_000_000)]:
            with self.subTest(options=options):
                # One request per connection: curl 7.88 fails to reuse a prior-knowledge one.
                done = subprocess.run(
                    ["curl", "-sS", "--max-time", "20", "--http2-prior-knowledge",
                     "-w", "\n%{http_version}", *options, url],
                    input=body, capture_output=True, timeout=30)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, HEALTH + b"\n2")

    def test_expect_continue_is_answered_before_the_body_is_sent(self):
        with self.server.connect() as sock:
            sock.sendall(b"PUT /_quoravin/health HTTP/1.1\r\nHost: localhost\r\n"
                         b"Expect: 100-continue\r\nContent-Length: 5\r\n\r\n")
            # Without the interim reply this read would wait for a body that never comes.
            sock.settimeout(30)
            self.assertEqual(sock.recv(64), b"HTTP/1.1 100 Continue\r\n\r\n")
            sock.sendall(b"hello")
            status, _, body = read_reply(sock)
            self.assertEqual((status, body), (200, HEALTH))

    def test_aws_client_gets_an_aws_error_for_a_service_not_served(self):
        # A JSON-protocol service that quoravin does not provide.
        codecommit = self.server.client("codecommit")
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            codecommit.list_repositories()
        error = caught.exception.response
        self.assertEqual(error["ResponseMetadata"]["HTTPStatusCode"], 400)
        self.assertEqual(error["Error"]["Code"], "UnknownService")

    def test_malformed_request_gets_400_and_the_server_goes_on(self):
        with self.server.connect() as sock:
            sock.sendall(b"NOT HTTP AT ALL\r\n\r\n")
            status, _, _ = read_reply(sock)
            self.assertEqual(status, 400)
        status, _, reply = self.server.request("GET", "/_quoravin/health")
        self.assertEqual((status, reply), (200, HEALTH))


class GracefulStop(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.close)
        self.server.start()

    def idle_keep_alive_connection(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        self.addCleanup(connection.close)
        connection.request("GET", "/_quoravin/health")
        self.assertEqual(connection.getresponse().read(), HEALTH)
        return connection.sock

    def request_in_progress(self, length, first_part):
        """A connection whose request the server is serving: it sent the interim 100 Continue,
        which it does only once the request's body is being read, and then got `first_part`."""
        sock = self.server.connect(timeout=30)
        self.addCleanup(sock.close)
        sock.sendall(b"POST /_quoravin/health HTTP/1.1\r\nHost: localhost\r\n"
                     + f"Expect: 100-continue\r\nContent-Length: {length}\r\n\r\n".encode())
        self.assertEqual(sock.recv(64), b"HTTP/1.1 100 Continue\r\n\r\n")
        sock.sendall(first_part)
        return sock

    def test_sigterm_answers_the_request_in_flight_and_exits_0(self):
        idle = self.idle_keep_alive_connection()
        body = json.dumps({"payload": "x" * 100_000}).encode()
        half = len(body) // 2
        busy = self.request_in_progress(len(body), body[:half])

        self.server.process.send_signal(signal.SIGTERM)
        # The request in progress cannot end before its body does, so a close seen now is one
        # that did not wait for it.
        self.assertTrue(closed_by_peer(idle, 30), "the idle connection was not closed")
        self.assertIsNone(self.server.process.poll(), "the server left before answering")

        busy.sendall(body[half:])
        status, headers, reply = read_reply(busy)
        self.assertEqual((status, reply), (200, HEALTH))
        self.assertEqual(headers.get("connection", "").lower(), "close")
        self.assertEqual(self.server.process.wait(timeout=30), 0, self.server.output())
        self.assertNotIn(DRAIN_EXPIRED, self.server.output())

    def test_idle_keep_alive_connections_do_not_delay_the_stop(self):
        idle = [self.idle_keep_alive_connection() for _ in range(3)]
        silent = self.server.connect()  # connected, never sent a byte
        self.addCleanup(silent.close)
        self.assertEqual(self.server.stop(), 0, self.server.output())
        # The drain ended because no connection was left, not because its grace ran out.
        self.assertNotIn(DRAIN_EXPIRED, self.server.output(), "idle connections held up the stop")
        for sock in idle + [silent]:
            self.assertTrue(closed_by_peer(sock, 30))

    def test_a_request_that_outlasts_the_drain_is_cut_and_the_server_still_exits_0(self):
        stalled = self.request_in_progress(1000, b"partial")
        self.assertEqual(self.server.stop(), 0, self.server.output())
        self.assertIn(DRAIN_EXPIRED + " 3 s are cut", self.server.output(),
                      "the request in progress was not given its grace")
        self.assertTrue(closed_by_peer(stalled, 30))


class StartFailures(unittest.TestCase):
    def test_a_listen_address_in_use_is_refused_with_its_cause(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            listen = "127.0.0.1:%d" % taken.getsockname()[1]
            server = Server(config={"listen": listen})
            self.addCleanup(server.close)
            done = subprocess.run([server.executable], env=server.env, cwd=server.root,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=60)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertEqual(done.stderr,
                         f"quoravin: listen: cannot bind {listen}: Address already in use\n")
        self.assertNotIn("quoravin listening on", done.stdout)

    def test_settings_that_stop_the_start(self):
        cases = [
            ({}, {"QUORAVIN_SMTP_REGION": "ap-south-1"},
             "quoravin: QUORAVIN_SMTP_REGION must be one of the regions served (us-east-1, "
             "us-west-2 or eu-west-1)\n"),
            ({"account_id": "00000000000a"}, {},
             "quoravin: account_id must contain exactly 12 decimal digits\n"),
        ]
        for config, env, error in cases:
            with self.subTest(error=error):
                server = Server(config=config, env=env)
                self.addCleanup(server.close)
                done = subprocess.run([server.executable], env=server.env, cwd=server.root,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      timeout=60)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertEqual(done.stderr, error)


if __name__ == "__main__":
    unittest.main()
