"""Route 53 health checks probed for real, through boto3 against targets on loopback only:
HTTP (python3 -m http.server), HTTPS and string match (openssl s_server with a throw-away
self-signed certificate), TCP on a closed port, DNS failover seen with dig, the HealthCheckStatus
metric in CloudWatch, an alarm-based check over that metric and a calculated check, a restart
that keeps the checks and their samples, and the refusal of every address off this host (no
check here ever connects to one)."""
import datetime
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import ServerTestCase, free_port, poll


def status_of(r53, check_id):
    observations = r53.get_health_check_status(HealthCheckId=check_id)["HealthCheckObservations"]
    return observations[0]["StatusReport"]["Status"]


def wait_for_port(port, deadline=20):
    import socket

    def listening():
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", port)) == 0
    poll(listening, deadline=deadline)


class Target:
    """A process serving on 127.0.0.1:port, stopped and started again on demand."""

    def __init__(self, command, port, cwd=None):
        self.command, self.port, self.cwd, self.process = command, port, cwd, None

    def start(self):
        self.process = subprocess.Popen(self.command, cwd=self.cwd, stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port)

    def stop(self):
        if self.process:
            self.process.stdin.close()
            self.process.terminate()
            self.process.wait(timeout=10)
            self.process = None


class Route53ProbeTest(ServerTestCase):
    server_config = {"dns": {"listen": "127.0.0.1:0", "address": "127.0.0.1"}}

    @classmethod
    def setUpClass(cls):
        for tool in ("openssl", "dig"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed (scripts/bootstrap installs it)")
        super().setUpClass()
        cls.r53 = cls.server.client("route53")
        cls.cloudwatch = cls.server.client("cloudwatch", region="us-east-1")
        cls.scratch = tempfile.mkdtemp()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=elsewhere.test", "-keyout", "key.pem", "-out", "cert.pem"],
                       cwd=cls.scratch, check=True, capture_output=True)
        cls.targets = []

    @classmethod
    def tearDownClass(cls):
        for target in cls.targets:
            target.stop()
        shutil.rmtree(cls.scratch, ignore_errors=True)
        super().tearDownClass()

    @classmethod
    def target(cls, kind):
        port = free_port()
        if kind == "http":
            command = [sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1"]
        else:
            command = ["openssl", "s_server", "-accept", f"127.0.0.1:{port}", "-www",
                       "-cert", "cert.pem", "-key", "key.pem", "-quiet"]
        made = Target(command, port, cwd=cls.scratch)
        made.start()
        cls.targets.append(made)
        return made

    def check(self, reference, **config):
        config.setdefault("RequestInterval", 10)
        config.setdefault("FailureThreshold", 1)
        return self.r53.create_health_check(CallerReference=reference,
                                            HealthCheckConfig=config)["HealthCheck"]["Id"]

    def wait_status(self, check_id, status, deadline=40):
        poll(lambda: status_of(self.r53, check_id).startswith(status), deadline=deadline)

    def test_http_turns_unhealthy_when_the_target_stops(self):
        server = self.target("http")
        check_id = self.check("http-1", Type="HTTP", IPAddress="127.0.0.1", Port=server.port)
        self.wait_status(check_id, "Success: Endpoint answered successfully")
        server.stop()
        self.wait_status(check_id, "Failure: HTTP connection/response failed")

    def test_https_and_string_match_against_a_self_signed_server(self):
        server = self.target("https")
        cases = [
            ("https-1", {"Type": "HTTPS"}, "Success: Endpoint answered successfully"),
            ("https-2", {"Type": "HTTPS_STR_MATCH", "SearchString": "<pre>"},
             "Success: Endpoint answered successfully"),
            ("https-3", {"Type": "HTTPS_STR_MATCH", "SearchString": "no-such-text-anywhere"},
             "Failure: Search string absent in first 5120 response bytes"),
            ("tcp-1", {"Type": "TCP", "Port": free_port()},
             "Failure: TCP connection failed for resolved addresses"),
        ]
        made = []
        for reference, config, expected in cases:
            config = {"IPAddress": "127.0.0.1", "Port": server.port, **config}
            made.append((self.check(reference, **config), expected))
        for check_id, expected in made:
            with self.subTest(expected=expected):
                self.wait_status(check_id, expected)

    def test_checks_reach_only_this_host(self):
        server = self.target("http")
        # Names resolve through the server's own names only: the host's resolver would answer
        # "localhost".
        by_system_name = self.check("only-1", Type="HTTP", FullyQualifiedDomainName="localhost",
                                    Port=server.port)
        self.wait_status(by_system_name, "Failure: DNS resolution failed")
        zone = self.r53.create_hosted_zone(Name="reach.test",
                                           CallerReference="reach-zone")["HostedZone"]["Id"]

        def address(name, value, action="CREATE"):
            self.r53.change_resource_record_sets(HostedZoneId=zone, ChangeBatch={"Changes": [{
                "Action": action, "ResourceRecordSet": {
                    "Name": name, "Type": "A", "TTL": 60,
                    "ResourceRecords": [{"Value": value}]}}]})
        address("near.reach.test", "127.0.0.1")
        address("far.reach.test", "192.0.2.7")
        rule = "Health checks reach only addresses in 127.0.0.0/8 and ::1"
        refused = [
            ({"Type": "HTTP_STR_MATCH", "IPAddress": "192.0.2.1", "SearchString": "x"}, rule),
            ({"Type": "TCP", "IPAddress": "::ffff:10.0.0.1", "Port": 22}, rule),
            ({"Type": "HTTP", "FullyQualifiedDomainName": "far.reach.test"},
             rule + ": far.reach.test resolves to 192.0.2.7"),
        ]
        for number, (config, message) in enumerate(refused):
            with self.subTest(config=config):
                with self.assertRaises(self.r53.exceptions.InvalidInput) as caught:
                    self.check(f"only-refused-{number}", **config)
                self.assertEqual(caught.exception.response["Error"]["Message"], message)
        near = self.check("only-2", Type="HTTP_STR_MATCH",
                          FullyQualifiedDomainName="near.reach.test", Port=server.port,
                          SearchString="Directory listing")
        self.wait_status(near, "Success: Endpoint answered successfully")
        with self.assertRaises(self.r53.exceptions.InvalidInput):
            self.r53.update_health_check(HealthCheckId=near, IPAddress="10.0.0.1")
        # A name whose records move off this host is not probed there.
        address("near.reach.test", "192.0.2.8", action="UPSERT")
        self.wait_status(near, "Failure: " + rule)

    def dig(self, name):
        done = subprocess.run(
            ["dig", "@127.0.0.1", "-p", str(self.server.announced_port("DNS")), "+norecurse",
             "+time=5", "+tries=1", "+short", name, "A"], capture_output=True, text=True,
            timeout=30)
        return done.stdout.split()

    def test_failover_follows_the_primarys_check(self):
        server = self.target("http")
        check_id = self.check("failover-1", Type="HTTP", IPAddress="127.0.0.1", Port=server.port)
        zone = self.r53.create_hosted_zone(Name="example.test",
                                           CallerReference="probe-zone")["HostedZone"]["Id"]

        def record(identifier, role, address, **extra):
            return {"Action": "CREATE", "ResourceRecordSet": {
                "Name": "www.example.test", "Type": "A", "TTL": 60, "SetIdentifier": identifier,
                "Failover": role, "ResourceRecords": [{"Value": address}], **extra}}
        self.r53.change_resource_record_sets(HostedZoneId=zone, ChangeBatch={"Changes": [
            record("one", "PRIMARY", "127.0.0.2", HealthCheckId=check_id),
            record("two", "SECONDARY", "127.0.0.3")]})
        self.wait_status(check_id, "Success: Endpoint answered successfully")
        self.assertEqual(self.dig("www.example.test"), ["127.0.0.2"])
        server.stop()
        poll(lambda: self.dig("www.example.test") == ["127.0.0.3"], deadline=40)
        server.start()
        poll(lambda: self.dig("www.example.test") == ["127.0.0.2"], deadline=40)

    def statistics(self, check_id):
        now = datetime.datetime.now(datetime.timezone.utc)
        points = self.cloudwatch.get_metric_statistics(
            Namespace="AWS/Route53", MetricName="HealthCheckStatus",
            Dimensions=[{"Name": "HealthCheckId", "Value": check_id}],
            StartTime=now - datetime.timedelta(minutes=10),
            EndTime=now + datetime.timedelta(minutes=1), Period=60,
            Statistics=["Minimum", "Maximum"])["Datapoints"]
        return points

    def test_metrics_alarm_and_calculated_checks_follow_the_probes(self):
        first, second = self.target("http"), self.target("http")
        a = self.check("metric-a", Type="HTTP", IPAddress="127.0.0.1", Port=first.port)
        b = self.check("metric-b", Type="HTTP", IPAddress="127.0.0.1", Port=second.port)
        self.cloudwatch.put_metric_alarm(
            AlarmName="probe-a-down", Namespace="AWS/Route53", MetricName="HealthCheckStatus",
            Dimensions=[{"Name": "HealthCheckId", "Value": a}], Statistic="Minimum", Period=60,
            EvaluationPeriods=1, Threshold=1, ComparisonOperator="LessThanThreshold")
        by_alarm = self.r53.create_health_check(CallerReference="metric-alarm", HealthCheckConfig={
            "Type": "CLOUDWATCH_METRIC", "InsufficientDataHealthStatus": "Healthy",
            "AlarmIdentifier": {"Name": "probe-a-down", "Region": "us-east-1"}})["HealthCheck"]["Id"]
        calculated = self.r53.create_health_check(CallerReference="metric-calc", HealthCheckConfig={
            "Type": "CALCULATED", "HealthThreshold": 2,
            "ChildHealthChecks": [a, b]})["HealthCheck"]["Id"]
        poll(lambda: any(p["Maximum"] == 1.0 for p in self.statistics(a)), deadline=40)
        self.wait_status(calculated, "Success")
        self.wait_status(by_alarm, "Success")
        first.stop()
        self.wait_status(a, "Failure: HTTP connection/response failed")
        poll(lambda: any(p["Minimum"] == 0.0 for p in self.statistics(a)), deadline=40)
        self.wait_status(calculated, "Failure")
        # The alarm sees the 0 once its minute is evaluated.
        self.wait_status(by_alarm, "Failure", deadline=180)

    def test_restart_keeps_checks_and_goes_on_probing(self):
        server = self.target("http")
        check_id = self.check("restart-1", Type="HTTP", IPAddress="127.0.0.1", Port=server.port)
        self.wait_status(check_id, "Success: Endpoint answered successfully")
        poll(lambda: self.statistics(check_id), deadline=40)
        self.server.stop()
        self.server.start()
        type(self).r53 = self.r53 = self.server.client("route53")
        type(self).cloudwatch = self.cloudwatch = self.server.client("cloudwatch",
                                                                     region="us-east-1")
        got = self.r53.get_health_check(HealthCheckId=check_id)["HealthCheck"]
        self.assertEqual(got["HealthCheckVersion"], 1)
        self.assertEqual(status_of(self.r53, check_id), "Success: Endpoint answered successfully")
        self.assertTrue(self.statistics(check_id))
        server.stop()
        self.wait_status(check_id, "Failure: HTTP connection/response failed")


if __name__ == "__main__":
    unittest.main()
