"""HTTPS on QUORAVIN_TLS_LISTEN: the certificate chosen by server name, handshake limits (silent
connections hold no slot against clients that speak), and the start refusals. Certificates are
made with the openssl command; the server is the test program serve_with_certificates, which
stands in for the services that attach certificates to names."""

import os
import select
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

from harness import BUILD_DIR, Server, free_port, start_on_free_port

HEALTH = b'{"status":"ok"}'
NAME = "api.test.internal"
SERVE_WITH_CERTIFICATES = os.path.join(BUILD_DIR, "drivers", "serve_with_certificates")


def openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], cwd=cwd, check=True, capture_output=True, timeout=60)


def make_certificates(directory):
    """A CA and, signed by it, leaves for NAME; plus material that must not be presented."""
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=quoravin test CA",
            cwd=directory)
    with open(os.path.join(directory, "san.cnf"), "w") as out:
        out.write(f"subjectAltName=DNS:{NAME}\n")
    for key, options in [("rsa", ["-newkey", "rsa:2048"]),
                         ("ed448", ["-newkey", "ed448"])]:
        openssl("req", *options, "-nodes", "-keyout", f"{key}.key", "-out", f"{key}.csr",
                "-subj", f"/CN={NAME}", cwd=directory)
        openssl("x509", "-req", "-in", f"{key}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", f"{key}.pem", "-days", "2", "-extfile", "san.cnf",
                cwd=directory)
    with open(os.path.join(directory, "garbage.pem"), "w") as out:
        out.write("-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n")


def closed_by_peer(sock, timeout):
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


def still_open(sock):
    """True when the peer has neither closed nor sent anything: looked at without waiting."""
    readable, _, _ = select.select([sock], [], [], 0)
    return not readable


class Replies:
    """Replies framed by content-length, read one at a time: pipelined ones wait their turn."""

    def __init__(self, sock):
        self.sock = sock
        self.data = b""

    def more(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise AssertionError(f"connection closed after {self.data!r}")
        self.data += chunk

    def next(self):
        """(status, body) of the next reply."""
        while b"\r\n\r\n" not in self.data:
            self.more()
        head, _, rest = self.data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        self.data = rest
        while len(self.data) < length:
            self.more()
        body, self.data = self.data[:length], self.data[length:]
        return int(head.split()[1]), body


class CertificateByServerName(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certificates = tempfile.TemporaryDirectory(prefix="quoravin-tls-")
        directory = cls.certificates.name
        make_certificates(directory)
        path = lambda name: os.path.join(directory, name)
        # The TLS port must be given (0 is refused), so a port another test took first is
        # tried again with another.
        make = lambda port: Server(env={"QUORAVIN_TLS_LISTEN": f"127.0.0.1:{port}"},
                                   executable=SERVE_WITH_CERTIFICATES, arguments=[
                                       NAME, path("rsa.pem"), path("rsa.key"),
                                       "mismatch.test.internal", path("rsa.pem"), path("ca.key"),
                                       "ed448.test.internal", path("ed448.pem"), path("ed448.key"),
                                       "garbage.test.internal", path("garbage.pem"), path("rsa.key"),
                                   ])
        try:
            cls.server = start_on_free_port(make)
        except BaseException:
            cls.certificates.cleanup()
            raise
        cls.tls_port = cls.server.announced_port("HTTPS")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.certificates.cleanup()

    def curl(self, name=NAME, *options):
        done = subprocess.run(
            ["curl", "-sS", "--max-time", "10", "--resolve", f"{name}:{self.tls_port}:127.0.0.1",
             "--cacert", os.path.join(self.certificates.name, "ca.pem"), *options,
             f"https://{name}:{self.tls_port}/_quoravin/health"],
            capture_output=True, timeout=30)
        return done

    def assert_served(self):
        done = self.curl(NAME, "-w", "\n%{http_version}")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, HEALTH + b"\n1.1")

    def test_the_certificate_of_the_name_asked_for_is_presented(self):
        self.assert_served()
        # A client that offers HTTP/2 through ALPN agrees on HTTP/1.1.
        done = self.curl(NAME, "--http2", "-w", "\n%{http_version}")
        self.assertEqual((done.returncode, done.stdout), (0, HEALTH + b"\n1.1"), done.stderr)

    def test_one_session_serves_health_polls_and_other_calls_in_turn(self):
        # Health polls on a kept session are answered by the server's event loops, any other
        # call by the connection's own thread; the session carries both, pipelined too.
        context = ssl.create_default_context(
            cafile=os.path.join(self.certificates.name, "ca.pem"))
        raw = socket.create_connection(("127.0.0.1", self.tls_port), timeout=10)
        with context.wrap_socket(raw, server_hostname=NAME) as tls:
            health = f"GET /_quoravin/health HTTP/1.1\r\nHost: {NAME}\r\n\r\n".encode()
            other = f"GET /_quoravin/none HTTP/1.1\r\nHost: {NAME}\r\n\r\n".encode()
            replies = []
            reader = Replies(tls)
            for batch in [health, health, health + health, other, health, health + other]:
                tls.sendall(batch)
                for _ in range(batch.count(b"GET ")):
                    replies.append(reader.next())
            polls = [reply for reply in replies if reply[1] == HEALTH]
            self.assertEqual(len(polls), 6, replies)
            self.assertTrue(all(status == 200 for status, _ in polls), replies)
            others = [reply for reply in replies if reply[1] != HEALTH]
            self.assertEqual(len(others), 2, replies)
            self.assertTrue(all(status >= 400 for status, _ in others), replies)

    def test_no_session_is_handed_out_for_resumption(self):
        for version in ["-tls1_2", "-tls1_3"]:
            with self.subTest(version=version):
                session = os.path.join(self.certificates.name, "session" + version)
                done = subprocess.run(
                    ["openssl", "s_client", "-connect", f"127.0.0.1:{self.tls_port}",
                     "-servername", NAME, version, "-sess_out", session],
                    input=b"", capture_output=True, timeout=30)
                self.assertIn(b"New, TLSv1.", done.stdout)
                self.assertNotIn(b"TLS session ticket", done.stdout)
                self.assertFalse(os.path.exists(session), "a resumable session was handed out")

    def test_handshakes_without_a_presentable_certificate_fail_and_serving_goes_on(self):
        done = subprocess.run(
            ["openssl", "s_client", "-connect", f"127.0.0.1:{self.tls_port}", "-noservername"],
            input=b"", capture_output=True, timeout=30)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(b"no peer certificate available", done.stdout)
        for name in ["unknown.test.internal", "mismatch.test.internal", "ed448.test.internal",
                     "garbage.test.internal"]:
            with self.subTest(name=name):
                done = self.curl(name, "-k")
                self.assertEqual(done.returncode, 35, done.stderr)  # TLS handshake failed
        self.assert_served()

    def test_silent_clients_hold_handshake_slots_for_ten_seconds_at_most(self):
        silent = []
        self.addCleanup(lambda: [sock.close() for sock in silent])
        started = time.monotonic()
        for _ in range(128):
            silent.append(socket.create_connection(("127.0.0.1", self.tls_port), timeout=5))
        # Connections are accepted in the order they were made: the 129th finds every slot
        # held and is closed while the 128 are still open, long before their handshake deadline.
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=5) as surplus:
            self.assertTrue(closed_by_peer(surplus, 60), "the 129th client was not closed")
        self.assertEqual(self.server.request("GET", "/_quoravin/health")[::2], (200, HEALTH))
        self.assertEqual([sock for sock in silent if not still_open(sock)], [],
                         "silent clients were cut before their handshake deadline")

        for sock in silent:
            self.assertTrue(closed_by_peer(sock, 60), "a silent client was never cut")
        # A lower bound only: the deadline counts from each accept, after `started`.
        self.assertGreaterEqual(time.monotonic() - started, 10.0, "silent clients were cut early")
        self.assert_served()

    def test_speaking_clients_take_the_slots_of_silent_connections(self):
        # An outsider keeps 130 connections open that never speak, opening a new one for each
        # the server drops: every handshake slot stays taken. A client that sends its hello
        # takes the slot of the one silent longest, so every request is served.
        stop = threading.Event()
        held = []
        opened = threading.Event()

        def hold():
            while not stop.is_set():
                held[:] = [sock for sock in held if still_open(sock) or sock.close()]
                while len(held) < 130 and not stop.is_set():
                    try:
                        held.append(socket.create_connection(("127.0.0.1", self.tls_port),
                                                             timeout=5))
                    except OSError:
                        break
                opened.set()
                stop.wait(0.02)

        holder = threading.Thread(target=hold)
        holder.start()

        def release():
            stop.set()
            holder.join()
            for sock in held:
                sock.close()
        self.addCleanup(release)
        self.assertTrue(opened.wait(30))
        failures = []
        for _ in range(20):
            done = self.curl(NAME, "-w", "\n%{http_version}")
            if done.returncode != 0 or done.stdout != HEALTH + b"\n1.1":
                failures.append(done.stderr)
        self.assertEqual(failures, [])
        self.assertTrue(holder.is_alive(), "the outsider stopped holding its connections")


class HttpsStartRefusals(unittest.TestCase):
    def refusal(self, env):
        server = Server(env=env)
        self.addCleanup(server.close)
        done = subprocess.run([server.executable], env=server.env, cwd=server.root,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 1, done.stdout)
        return server, done.stderr

    def test_a_tls_port_in_use_is_refused_with_its_cause(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            address = "127.0.0.1:%d" % taken.getsockname()[1]
            server, error = self.refusal({"QUORAVIN_TLS_LISTEN": address})
        self.assertEqual(error, f"quoravin: QUORAVIN_TLS_LISTEN: cannot bind {address}: "
                                "Address already in use\n")

    def test_settings_that_stop_the_start(self):
        cases = [
            ({"QUORAVIN_TLS_LISTEN": "localhost:8443"},
             "QUORAVIN_TLS_LISTEN must be an IP socket address (127.0.0.1:4443)"),
            ({"QUORAVIN_TLS_LISTEN": "127.0.0.1:0"},
             "QUORAVIN_TLS_LISTEN must be an address whose port is neither 0 nor the port of "
             "listen"),
            ({"QUORAVIN_SMTP_REGION": "xx-none-1"},
             "QUORAVIN_SMTP_REGION must be one of the regions served (us-east-1, us-west-2 or "
             "eu-west-1)"),
        ]
        for env, error in cases:
            with self.subTest(error=error):
                _, stderr = self.refusal(env)
                self.assertEqual(stderr, f"quoravin: {error}\n")

    def test_the_http_port_cannot_serve_https_too(self):
        server = Server(port=free_port())
        self.addCleanup(server.close)
        server.env["QUORAVIN_TLS_LISTEN"] = f"127.0.0.1:{server.port}"
        done = subprocess.run([server.executable], env=server.env, cwd=server.root,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.stderr,
                         "quoravin: QUORAVIN_TLS_LISTEN must be an address whose port is neither "
                         "0 nor the port of listen\n")


if __name__ == "__main__":
    unittest.main()
