"""An instance's own routes beside the EC2 API, on the stand-in lxc: its job history as JSON
(signed with curl's --aws-sigv4), and its console over a WebSocket whose URL botocore presigns,
with resizing, the end of the shell, the audit records of both ends, and every refusal as a JSON
error. Under enforcement "all" the caller's permissions decide each route."""

import json
import os
import subprocess
import unittest
import urllib.error
import urllib.request

from ec2_cli import Ec2Cli
from harness import ServerTestCase, lookup_events, poll
from test_ec2_access import ENFORCED, document, statement
from test_ec2_instances import IMAGE, RealLxd, StandIn, ec2_settings
from ws_client import Refused, WebSocket, presigned

PREFIX = "/_quoravin/ec2/instances/"


def curl(url, access, secret, *extra, scope="aws:amz:us-east-1:ec2"):
    """(status, headers, body) of a curl request signed for `scope`."""
    arguments = ["curl", "-s", "-i", *extra]
    if scope is not None:
        arguments += ["--aws-sigv4", scope, "-u", f"{access}:{secret}"]
    done = subprocess.run(arguments + [url], capture_output=True, check=True, timeout=60)
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split(" ")[1]), headers, body


class InstanceRoutes(StandIn, Ec2Cli):
    def running_instance(self, *extra):
        subnet = self.ec2("describe-subnets")["Subnets"][0]["SubnetId"]
        launched = self.ec2("run-instances", "--image-id", IMAGE, "--subnet-id", subnet,
                            "--instance-type", "t3.micro", *extra)
        instance_id = launched["Instances"][0]["InstanceId"]
        self.ec2("wait", "instance-running", "--instance-ids", instance_id)
        return instance_id

    def url(self, instance_id, leaf, query=""):
        return self.server.endpoint + PREFIX + instance_id + "/" + leaf + query

    def events(self, instance_id, access=None, secret=None, **options):
        access = access or self.server.access_key
        secret = secret or self.server.secret_key
        return curl(self.url(instance_id, "events"), access, secret, **options)

    def console(self, instance_id, query="?cols=120&rows=40", access=None, secret=None,
                region="us-east-1", **options):
        url = presigned(self.url(instance_id, "console", query),
                        access or self.server.access_key, secret or self.server.secret_key,
                        region=region)
        return WebSocket(url, **options)

    def refusal(self, call):
        with self.assertRaises(Refused) as caught:
            call()
        error = caught.exception
        return error.status, json.loads(error.body)


class InstanceRoutesTest(InstanceRoutes, ServerTestCase):
    server_config = {"ec2": ec2_settings(2000)}

    instance = None

    def setUp(self):
        super().setUp()
        if type(self).instance is None:
            self.ec2("create-key-pair", "--key-name", "console")
            type(self).instance = self.running_instance("--key-name", "console")

    def test_events_show_the_launch_job(self):
        status, headers, body = self.events(self.instance)
        self.assertEqual(status, 200, body)
        self.assertEqual(headers["content-type"], "application/json")
        reply = json.loads(body)
        self.assertEqual(list(reply), ["dropped", "events", "instanceId"])
        self.assertEqual(reply["instanceId"], self.instance)
        self.assertEqual(reply["dropped"], 0)
        steps = [event["step"] for event in reply["events"]]
        self.assertEqual(steps, ["Accepted", "MachineLaunch", "MachineLaunch", "KeyInstall",
                                 "KeyInstall", "AddressWait", "AddressWait", "Settled"])
        for event in reply["events"]:
            self.assertEqual(list(event), ["detail", "status", "step", "time"])
            self.assertRegex(event["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertEqual(reply["events"][-1]["status"], "Succeeded")

    def test_events_refusals(self):
        root = (self.server.access_key, self.server.secret_key)
        other_region = curl(self.url(self.instance, "events"), *root,
                            scope="aws:amz:us-west-2:ec2")
        unsigned = curl(self.url(self.instance, "events"), *root, scope=None)
        cases = [
            ("no credential", unsigned, 403, "MissingAuthenticationToken",
             "Request is missing a SigV4 Authorization header"),
            ("an s3 scope", curl(self.url(self.instance, "events"), *root,
                                 scope="aws:amz:us-east-1:s3"),
             403, "SignatureDoesNotMatch", "Credential should be scoped to correct service: 'ec2'."),
            ("an unconfigured region", curl(self.url(self.instance, "events"), *root,
                                            scope="aws:amz:ap-south-2:ec2"),
             400, "InvalidRegion", "The region 'ap-south-2' is not enabled on this installation"),
            ("a wrong secret", curl(self.url(self.instance, "events"), root[0], "x" * 40),
             403, "SignatureDoesNotMatch", None),
            ("a malformed id", curl(self.url("vpc-1", "events"), *root),
             400, "InvalidInstanceID.Malformed", 'Invalid id: "vpc-1"'),
            ("an unknown id", curl(self.url("i-0123abcd", "events"), *root),
             404, "InvalidInstanceID.NotFound", "The instance ID 'i-0123abcd' does not exist"),
            ("another region's instance", other_region,
             404, "InvalidInstanceID.NotFound", None),
            ("POST", curl(self.url(self.instance, "events"), *root, "-X", "POST"),
             405, "MethodNotAllowed", None),
            ("another leaf", curl(self.url(self.instance, "history"), *root), 404, "NotFound",
             None),
        ]
        for name, (status, headers, body), want_status, code, message in cases:
            with self.subTest(name):
                self.assertEqual(status, want_status, body)
                reply = json.loads(body)
                self.assertEqual(list(reply), ["__type", "message"])
                self.assertEqual(reply["__type"], code)
                self.assertEqual(headers.get("x-amzn-errortype"), code)
                if message is not None:
                    self.assertEqual(reply["message"], message)

    def test_console_sizes_resizes_and_ends_with_the_shell(self):
        socket = self.console(self.instance)
        self.addCleanup(socket.close)
        socket.send_binary(b"size\n")
        self.assertIn(b"40 120", socket.read_until(b"40 120"))
        socket.send_text(json.dumps({"type": "resize", "cols": 100, "rows": 30}))
        # Neither a text that is no control message nor an out-of-range resize changes it.
        socket.send_text("hello")
        socket.send_text(json.dumps({"type": "resize", "cols": 0, "rows": 10}))
        socket.send_binary(b"size\n")
        self.assertIn(b"30 100", socket.read_until(b"30 100"))
        socket.send_binary(b"exit\n")
        _, code, reason = socket.until_close()
        self.assertEqual((code, reason), (1000, "session ended"))

        opened = poll(lambda: [e for e in lookup_events(self.server.client("cloudtrail"),
                                                         "ConsoleOpen")])
        closed = poll(lambda: [e for e in lookup_events(self.server.client("cloudtrail"),
                                                         "ConsoleClose")])
        record = json.loads(opened[0]["CloudTrailEvent"])
        self.assertIn(":root", record["userIdentity"]["arn"])
        self.assertNotIn("errorCode", record)
        self.assertEqual(record["quoravin"]["httpStatus"], 101)
        ended = json.loads(closed[0]["CloudTrailEvent"])
        self.assertEqual(ended["quoravin"]["httpStatus"], 200)
        self.assertNotIn("errorCode", ended)

    def test_console_refusals(self):
        stopped = self.running_instance()
        self.ec2("stop-instances", "--instance-ids", stopped)
        self.ec2("wait", "instance-stopped", "--instance-ids", stopped)
        invalid = "Terminal size ({}) is invalid; cols and rows must be between 1 and 1000."
        cases = [
            ("no upgrade, no cols", lambda: self.console(self.instance, "", upgrade=False),
             426, "UpgradeRequired",
             "The console is a WebSocket; send an Upgrade: websocket request"),
            ("cols missing", lambda: self.console(self.instance, "?rows=24"), 400,
             "MissingParameter", "The request must contain the parameter cols"),
            ("cols=0", lambda: self.console(self.instance, "?cols=0&rows=24"), 400,
             "InvalidParameterValue", invalid.format("0x24")),
            ("cols=70000", lambda: self.console(self.instance, "?cols=70000&rows=24"), 400,
             "InvalidParameterValue", invalid.format("70000")),
            ("cols empty", lambda: self.console(self.instance, "?cols=&rows=24"), 400,
             "InvalidParameterValue", invalid.format("")),
            ("stopped", lambda: self.console(stopped), 409, "IncorrectInstanceState",
             f"The instance '{stopped}' is stopped; a console needs a running instance."),
            ("unknown", lambda: self.console("i-0123abcd"), 404, "InvalidInstanceID.NotFound",
             "The instance ID 'i-0123abcd' does not exist"),
            ("an unconfigured region", lambda: self.console(self.instance, region="ap-south-2"),
             400, "InvalidRegion", None),
        ]
        for name, call, status, code, message in cases:
            with self.subTest(name):
                got_status, reply = self.refusal(call)
                self.assertEqual((got_status, reply["__type"]), (status, code), reply)
                if message is not None:
                    self.assertEqual(reply["message"], message)
        # A refusal after the region is known is recorded with its status and code; one for the
        # region is not recorded at all.
        def refused_opens():
            records = [json.loads(e["CloudTrailEvent"])
                       for e in lookup_events(self.server.client("cloudtrail"), "ConsoleOpen")]
            codes = {(r.get("errorCode"), r["quoravin"]["httpStatus"]) for r in records}
            return codes if ("MissingParameter", 400) in codes else None
        codes = poll(refused_opens)
        self.assertIn(("IncorrectInstanceState", 409), codes)
        self.assertNotIn("InvalidRegion", {code for code, _ in codes})
        # Without any credential the region step refuses first, upgrade or not.
        with self.assertRaises(Refused) as caught:
            WebSocket(self.url(self.instance, "console", "?cols=80&rows=24"))
        self.assertEqual(caught.exception.status, 403)
        self.assertEqual(json.loads(caught.exception.body)["__type"],
                         "MissingAuthenticationToken")

    def test_a_client_that_goes_away_leaves_no_terminal(self):
        socket = self.console(self.instance)
        socket.send_binary(b"size\n")
        socket.read_until(b"40 120")
        pattern = f"exec {self.instance} -t"
        self.assertTrue(terminal_children(pattern))
        socket.sock.close()
        poll(lambda: not terminal_children(pattern))


def terminal_children(pattern):
    """The processes whose command line holds `pattern`."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if pattern in command:
            found.append(pid)
    return found


class EnforcedRoutesTest(InstanceRoutes, ServerTestCase):
    server_config = {**ENFORCED, "ec2": ec2_settings(2000)}

    def test_permissions_decide_each_route(self):
        instance = self.running_instance()
        iam = self.server.client("iam")
        iam.create_user(UserName="viewer")
        iam.put_user_policy(UserName="viewer", PolicyName="own", PolicyDocument=document(
            statement("Allow", "ec2:DescribeInstances")))
        key = iam.create_access_key(UserName="viewer")["AccessKey"]
        access, secret = key["AccessKeyId"], key["SecretAccessKey"]
        status, _, body = poll(lambda: (lambda r: r if r[0] == 200 else None)(
            self.events(instance, access, secret)))
        self.assertEqual(json.loads(body)["instanceId"], instance)
        status, reply = self.refusal(lambda: self.console(instance, access=access, secret=secret))
        self.assertEqual((status, reply["__type"]), (403, "AccessDenied"))
        # A key nobody owns is refused whatever the mode.
        status, _, body = self.events(instance, "AKIA" + "0" * 16, "x" * 40)
        self.assertEqual(status, 403, body)


class RealLxdRoutesTest(RealLxd, InstanceRoutes, ServerTestCase):
    """A real machine's shell through the console, and its log lines through the collector."""

    def test_console_and_guest_logs_of_a_real_instance(self):
        launched = self.launch(self.subnet())
        instance = launched["Instances"][0]["InstanceId"]
        self.launched.append(instance)
        self.wait("running", instance)

        socket = self.console(instance)
        self.addCleanup(socket.close)
        socket.send_binary(b"stty size\n")
        self.assertIn(b"40 120", socket.read_until(b"40 120", deadline=60))
        socket.send_binary(b"exit\n")
        self.assertEqual(socket.until_close()[1:], (1000, "session ended"))

        with open(self.server.config_path) as f:
            settings = json.load(f)
        settings.setdefault("observability", {})["ec2_logs"] = {
            "enabled": True, "instances": [instance], "poll_seconds": 1,
            "sources": [{"name": "app", "path": "/var/log/app.log"}]}
        with open(self.server.config_path, "w") as f:
            json.dump(settings, f)
        self.server.stop()
        self.server.start()
        subprocess.run(["lxc", "exec", instance, "--", "sh", "-c",
                        "echo from-the-guest >> /var/log/app.log"], check=True, timeout=60)
        logs = self.server.client("logs")
        group = "/oak-lane/ec2/" + instance

        def lines():
            try:
                streams = logs.describe_log_streams(logGroupName=group)["logStreams"]
            except logs.exceptions.ResourceNotFoundException:
                return None
            found = []
            for stream in streams:
                events = logs.get_log_events(logGroupName=group, startFromHead=True,
                                             logStreamName=stream["logStreamName"])["events"]
                found += [json.loads(e["message"])["message"] for e in events]
            return found or None

        self.assertEqual(poll(lines, deadline=60), ["from-the-guest\n"])


if __name__ == "__main__":
    unittest.main()
