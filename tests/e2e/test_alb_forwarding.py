"""Load-balancer traffic through the server's own HTTP port, with curl and raw sockets: a request
whose Host names a balancer reaches, in turns, the healthy "ip" targets of its group (programs
on 127.0.0.1 made healthy by the balancer's probes), with its query, headers and body as sent;
the balancer's own failures ("ALB HTTP {status}") for a stopped, a slow and a missing target and
for a body too large; and the same through an HTTPS listener on the certificate manager's
stand-in."""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from elbv2_calls import DEFAULT_NETWORK, Elbv2Calls
from harness import ServerTestCase, free_port, poll, read_reply
from test_elbv2_tls import StandinServer

WAIT = {"Delay": 1, "MaxAttempts": 60}
HEALTH = {"HealthCheckPath": "/health", "HealthCheckIntervalSeconds": 5,
          "HealthCheckTimeoutSeconds": 2, "HealthyThresholdCount": 2,
          "UnhealthyThresholdCount": 2}


class Target:
    """An HTTP program on 127.0.0.1 answering every GET and POST with its name, recording what
    reached it; "/health" answers 200, "/slow" after 6 seconds."""

    def __init__(self, name):
        self.name = name
        self.seen = []
        target = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                if self.path != "/health":
                    target.seen.append({"method": self.command, "path": self.path,
                                        "headers": {k.lower(): v for k, v in self.headers.items()},
                                        "body": len(body)})
                if self.path == "/slow":
                    time.sleep(6)
                reply = target.name.encode()
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "text/plain")
                    self.send_header("Content-Length", str(len(reply)))
                    self.send_header("X-Target", target.name)
                    self.end_headers()
                    self.wfile.write(reply)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the balancer gave up on a slow answer

            do_GET = do_POST = answer

            def log_message(self, *_):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def requests(self):
        return list(self.seen)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class AlbCalls(Elbv2Calls):
    """Balancers in front of targets, and curl through the server's port."""

    def ip_group(self, name, port=8080):
        return self.elb().create_target_group(
            Name=name, Protocol="HTTP", Port=port, VpcId=self.vpc, TargetType="ip",
            **HEALTH)["TargetGroups"][0]

    def file_server(self, files):
        """(port, process) of a new `python3 -m http.server` on 127.0.0.1 serving `files` (name
        to text), ended with the test."""
        directory = tempfile.mkdtemp(prefix="quoravin-alb-")
        self.addCleanup(shutil.rmtree, directory, True)
        for name, text in files.items():
            with open(os.path.join(directory, name), "w") as out:
                out.write(text)
        port = free_port()
        program = subprocess.Popen(
            [sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
             "--directory", directory], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(program.wait, 10)
        self.addCleanup(program.kill)
        return port, program

    def fronted(self, name, targets):
        """(DNS name, group ARN) of a new balancer whose HTTP listener forwards to a new group
        holding `targets` ((address, port) pairs), once the loopback ones are in service."""
        balancer = self.balancer(name)
        group = self.ip_group(name)
        self.listener(balancer, group)
        arn = group["TargetGroupArn"]
        if targets:
            self.elb().register_targets(TargetGroupArn=arn,
                                        Targets=[{"Id": i, "Port": p} for i, p in targets])
            loopback = [{"Id": i, "Port": p} for i, p in targets if i.startswith("127.")]
            self.elb().get_waiter("target_in_service").wait(
                TargetGroupArn=arn, Targets=loopback, WaiterConfig=WAIT)
        return balancer["DNSName"], arn

    def in_service(self, group, count, refresh=lambda: None, deadline=120):
        """The sorted (address, port) pairs of the group's targets once exactly `count` are
        registered and every one is healthy; `refresh` runs before each look."""
        def healthy():
            refresh()
            health = self.elb().describe_target_health(
                TargetGroupArn=group)["TargetHealthDescriptions"]
            found = sorted((d["Target"]["Id"], d["Target"]["Port"]) for d in health
                           if d["TargetHealth"]["State"] == "healthy")
            return found if len(found) == count and len(health) == count else None
        return poll(healthy, deadline=deadline, interval=1)

    def curl(self, dns, path, *arguments, port=None):
        """(status, body bytes) of curl asking the server's port for `path` with the Host
        `dns`:`port` (the server's port by default)."""
        port = port or self.server.port
        done = subprocess.run(
            ["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--max-time", "30",
             "-H", f"Host: {dns}:{port}", *arguments,
             f"http://127.0.0.1:{self.server.port}{path}"],
            capture_output=True, timeout=60, check=True)
        body, _, status = done.stdout.rpartition(b"\n")
        return int(status), body


class AlbForwardingTest(AlbCalls, ServerTestCase):
    server_env = DEFAULT_NETWORK

    @classmethod
    def setUpClass(cls):
        if not shutil.which("curl"):
            raise unittest.SkipTest("curl is not installed")
        super().setUpClass()

    def target(self, name):
        made = Target(name)
        self.addCleanup(made.close)
        return made

    def test_a_file_server_behind_a_balancer(self):
        port, program = self.file_server({"health": "ok\n",
                                          "hello.txt": "hello from the target\n"})
        dns, group = self.fronted("files", [("127.0.0.1", port)])
        self.assertEqual(self.curl(dns, "/hello.txt"), (200, b"hello from the target\n"))
        # The name in capitals and with a trailing dot names the same balancer.
        self.assertEqual(self.curl(dns.upper() + ".", "/hello.txt")[1],
                         b"hello from the target\n")
        self.assertEqual(self.curl(dns, "/missing")[0], 404)

        # Stopped, the target fails its probes and the balancer answers itself.
        program.kill()
        program.wait(10)

        def unhealthy():
            [entry] = self.elb().describe_target_health(
                TargetGroupArn=group)["TargetHealthDescriptions"]
            health = entry["TargetHealth"]
            return health if health["State"] == "unhealthy" else None
        self.assertEqual(poll(unhealthy, deadline=60)["Reason"], "Target.FailedHealthChecks")
        self.assertEqual(self.curl(dns, "/hello.txt"), (503, b"ALB HTTP 503\n"))

    def test_targets_take_turns_and_get_the_request_as_sent(self):
        a, b = self.target("A"), self.target("B")
        first, second = sorted((a, b), key=lambda t: t.port)
        dns, group = self.fronted("turns", [("127.0.0.1", a.port), ("127.0.0.1", b.port),
                                            ("10.0.1.4", a.port)])
        answers = [self.curl(dns, "/hello.txt")[1] for _ in range(4)]
        self.assertEqual(answers, [first.name.encode(), second.name.encode()] * 2)
        health = {(d["Target"]["Id"], d["Target"]["Port"]): d["TargetHealth"]
                  for d in self.elb().describe_target_health(
                      TargetGroupArn=group)["TargetHealthDescriptions"]}
        self.assertEqual((health[("10.0.1.4", a.port)]["State"],
                          health[("10.0.1.4", a.port)]["Reason"]),
                         ("unhealthy", "Target.IpUnusable"))

        a.seen.clear()
        b.seen.clear()
        status, body = self.curl(dns, "/q?a=1&b=x%20y", "-H", "Authorization: Bearer t",
                                 "-H", "X-Quoravin-Secure-Transport: true")
        self.assertEqual(status, 200, body)
        [seen] = a.requests() + b.requests()
        self.assertEqual(seen["path"], "/q?a=1&b=x+y")
        self.assertEqual(seen["headers"]["authorization"], "Bearer t")
        self.assertEqual(seen["headers"]["host"], f"{dns}:{self.server.port}")
        self.assertFalse([h for h in seen["headers"] if h.startswith("x-quoravin-")])
        # A reply comes back with the target's own headers.
        done = subprocess.run(["curl", "-s", "-i", "-H", f"Host: {dns}",
                               f"http://127.0.0.1:{self.server.port}/h"],
                              capture_output=True, timeout=60, check=True)
        self.assertIn(b"x-target: ", done.stdout.lower())

    def test_the_balancers_own_failures(self):
        target = self.target("slow")
        dns, _ = self.fronted("failures", [("127.0.0.1", target.port)])
        self.assertEqual(self.curl(dns, "/slow"), (504, b"ALB HTTP 504\n"))
        megabyte = tempfile.NamedTemporaryFile(prefix="quoravin-alb-")
        self.addCleanup(megabyte.close)
        megabyte.write(b"x" * 1_048_576)
        megabyte.flush()
        self.assertEqual(self.curl(dns, "/post", "--data-binary", f"@{megabyte.name}"),
                         (200, b"slow"))
        megabyte.write(b"x")
        megabyte.flush()
        self.assertEqual(self.curl(dns, "/post", "--data-binary", f"@{megabyte.name}"),
                         (413, b"ALB HTTP 413\n"))
        # Another port is not the balancer's: the request is an unsigned call of S3's.
        status, body = self.curl(dns, "/hello.txt", port=1)
        self.assertEqual(status, 404)
        self.assertIn(b"NoSuchBucket", body)
        # A request target that is no path.
        with self.server.connect() as raw:
            raw.sendall(f"GET * HTTP/1.1\r\nHost: {dns}\r\nContent-Length: 0\r\n\r\n".encode())
            status, _, body = read_reply(raw)
        self.assertEqual((status, body), (400, b"ALB HTTP 400\n"))
        # A balancer without targets in service.
        empty, _ = self.fronted("empty", [])
        self.assertEqual(self.curl(empty, "/"), (503, b"ALB HTTP 503\n"))


class AlbHttpsTest(AlbCalls, StandinServer):
    """An HTTPS listener on the server's TLS port, its certificate (for "*.{region}.elb.localhost")
    from the certificate manager's stand-in."""

    def test_an_https_listener_forwards_to_its_targets(self):
        target = Target("secure")
        self.addCleanup(target.close)
        balancer = self.balancer("secure")
        group = self.ip_group("secure")
        self.elb().create_listener(
            LoadBalancerArn=balancer["LoadBalancerArn"], Protocol="HTTPS", Port=self.tls_port,
            Certificates=[{"CertificateArn": self.first}],
            DefaultActions=[{"Type": "forward", "TargetGroupArn": group["TargetGroupArn"]}])
        self.elb().register_targets(TargetGroupArn=group["TargetGroupArn"],
                                    Targets=[{"Id": "127.0.0.1", "Port": target.port}])
        self.elb().get_waiter("target_in_service").wait(
            TargetGroupArn=group["TargetGroupArn"], WaiterConfig=WAIT)
        dns = balancer["DNSName"]
        authority = os.path.join(self.directory, self.first.rsplit("/", 1)[1] + ".pem")
        done = subprocess.run(
            ["curl", "-s", "--max-time", "30", "--cacert", authority, "--resolve",
             f"{dns}:{self.tls_port}:127.0.0.1", f"https://{dns}:{self.tls_port}/hello.txt"],
            capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout), (0, b"secure"), done.stderr)
        [seen] = target.requests()
        self.assertEqual(seen["path"], "/hello.txt")
        self.assertFalse([h for h in seen["headers"] if h.startswith("x-quoravin-")])
        # Over plain HTTP the TLS port in the Host names the balancer too.
        status, body = self.curl(dns, "/hello.txt", port=self.tls_port)
        self.assertEqual((status, body), (200, b"secure"))


if __name__ == "__main__":
    unittest.main()
