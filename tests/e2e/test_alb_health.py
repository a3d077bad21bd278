"""ELBv2 target health through boto3: the server probes the targets of "ip" groups (python's
http.server on 127.0.0.1) every interval; a target answering 200 becomes "healthy", one answering
404 "unhealthy" with "Target.ResponseCodeMismatch", and a stopped one "unhealthy" with
"Target.FailedHealthChecks"; an address outside 127.0.0.0/8 is never probed."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from elbv2_calls import DEFAULT_NETWORK, Elbv2Calls
from harness import ServerTestCase, free_port, poll

WAIT = {"Delay": 1, "MaxAttempts": 40}


class StaticSite:
    """`python3 -m http.server` on a free port of 127.0.0.1, serving "health" and "hello.txt"
    from a directory of its own; every request it answers is in its log."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="alb-site-")
        for name, text in (("health", "ok\n"), ("hello.txt", "hello from the target\n")):
            with open(os.path.join(self.root, name), "w") as out:
                out.write(text)
        self.log = open(os.path.join(self.root, "requests.log"), "w+")
        self.port = None
        self.process = None
        self.start()

    def start(self):
        self.port = self.port or free_port()
        self.process = subprocess.Popen(
            [sys.executable, "-m", "http.server", str(self.port), "--bind", "127.0.0.1",
             "--directory", self.root], stdout=subprocess.DEVNULL, stderr=self.log)
        poll(lambda: self.answers(), deadline=15, interval=0.1)

    def answers(self):
        import socket
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def requests(self):
        self.log.flush()
        with open(self.log.name) as source:
            return [line for line in source if '"GET ' in line]

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)

    def close(self):
        self.stop()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)


class AlbHealthTest(Elbv2Calls, ServerTestCase):
    maxDiff = None
    server_env = dict(DEFAULT_NETWORK)

    def setUp(self):
        self.site = StaticSite()
        self.addCleanup(self.site.close)

    def checked_group(self, name, path="/health"):
        return self.elb().create_target_group(
            Name=name, Protocol="HTTP", Port=self.site.port, VpcId=self.vpc, TargetType="ip",
            HealthCheckPath=path, HealthCheckIntervalSeconds=5, HealthCheckTimeoutSeconds=2,
            HealthyThresholdCount=2, UnhealthyThresholdCount=2)["TargetGroups"][0]["TargetGroupArn"]

    def health(self, group):
        described = self.elb().describe_target_health(TargetGroupArn=group)
        return {(d["Target"]["Id"], d["Target"]["Port"]):
                (d["TargetHealth"]["State"], d["TargetHealth"].get("Reason"))
                for d in described["TargetHealthDescriptions"]}

    def test_a_serving_target_turns_healthy_and_unhealthy_once_stopped(self):
        group = self.checked_group("probed")
        target = {"Id": "127.0.0.1", "Port": self.site.port}
        far = {"Id": "10.0.1.4", "Port": self.site.port}
        self.elb().register_targets(TargetGroupArn=group, Targets=[target, far])
        self.assertEqual(self.health(group)[("127.0.0.1", self.site.port)],
                         ("initial", "Elb.InitialHealthChecking"))
        self.elb().get_waiter("target_in_service").wait(TargetGroupArn=group, Targets=[target],
                                                        WaiterConfig=WAIT)
        self.assertEqual(self.health(group), {
            ("127.0.0.1", self.site.port): ("healthy", None),
            ("10.0.1.4", self.site.port): ("unhealthy", "Target.IpUnusable")})
        probes = self.site.requests()
        self.assertGreaterEqual(len(probes), 2)
        self.assertTrue(all('"GET /health HTTP/1.1" 200' in line for line in probes), probes)

        self.site.stop()
        poll(lambda: self.health(group)[("127.0.0.1", self.site.port)]
             == ("unhealthy", "Target.FailedHealthChecks"), deadline=30, interval=0.5)

        # Back up: healthy again after two good probes.
        self.site.start()
        self.elb().get_waiter("target_in_service").wait(TargetGroupArn=group, Targets=[target],
                                                        WaiterConfig=WAIT)

    def test_a_target_answering_404_is_unhealthy_and_probes_keep_their_interval(self):
        group = self.checked_group("missing", path="/nowhere here")
        target = {"Id": "127.0.0.1", "Port": self.site.port}
        self.elb().register_targets(TargetGroupArn=group, Targets=[target])
        started = time.monotonic()
        poll(lambda: self.health(group)[("127.0.0.1", self.site.port)]
             == ("unhealthy", "Target.ResponseCodeMismatch"), deadline=30, interval=0.5)
        # Two probes, the interval apart (the first within a second of the registration).
        self.assertGreaterEqual(time.monotonic() - started, 4.0)
        probes = self.site.requests()
        self.assertTrue(probes and all('"GET /nowhere%20here HTTP/1.1" 404' in line
                                       for line in probes), probes)


if __name__ == "__main__":
    unittest.main()
