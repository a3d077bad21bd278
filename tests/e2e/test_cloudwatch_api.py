"""The CloudWatch API (metrics, an alarm set by hand, a dashboard) as every client generation
speaks it: boto3 and the AWS CLI v1 over AWS JSON 1.0, Debian's boto3 and AWS CLI over the query
protocol, and botocore over RPC v2 CBOR (a copy of its model that names that protocol alone,
through AWS_DATA_PATH); the exact refusals of bad input in each protocol, a user held to one
namespace under enforcement "all", and every acknowledged datum after SIGKILLs under load."""

import datetime
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import botocore
import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.loaders
import botocore.exceptions

import cloudwatch_scenario
from harness import ACCOUNT_ID, HERE, REGIONS, ServerTestCase, in_ci, kill_during_writes, lookup_events, session
from test_authorization import iam_settings
import warm_cli

REGION = REGIONS[0]
SYSTEM_PYTHON = "/usr/bin/python3"
SYSTEM_CLI = "/usr/bin/aws"
TARGET = "GraniteServiceVersion20100801."
CBOR_PATH = "/service/GraniteServiceVersion20100801/operation/"


def system_boto3():
    """Whether Debian's python3 has its own boto3 (the query-protocol generation)."""
    if not os.access(SYSTEM_PYTHON, os.X_OK):
        return False
    return subprocess.run([SYSTEM_PYTHON, "-c", "import boto3"], capture_output=True).returncode == 0


def cbor_text_map(data):
    """The text-to-text map of a CBOR error body (definite lengths, as the server writes them)."""
    def head(at):
        info = data[at] & 31
        if info < 24:
            return info, at + 1
        size = 1 << (info - 24)
        return int.from_bytes(data[at + 1:at + 1 + size], "big"), at + 1 + size

    count, at = head(0)
    out = {}
    for _ in range(count):
        length, at = head(at)
        key = data[at:at + length].decode()
        length, at = head(at + length)
        out[key] = data[at:at + length].decode()
        at += length
    return out


class CloudWatchApiTest(ServerTestCase):
    server_config = {"iam": iam_settings("all")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.cloudwatch = cls.server.client("cloudwatch")

    def scenario_env(self, **extra):
        return dict(os.environ, QUORAVIN_ENDPOINT=self.server.endpoint,
                    QUORAVIN_KEY=self.server.access_key, QUORAVIN_SECRET=self.server.secret_key,
                    AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull, **extra)

    def run_scenario(self, python, namespace, **env):
        done = subprocess.run([python, os.path.join(HERE, "cloudwatch_scenario.py"), namespace],
                              env=self.scenario_env(**env), capture_output=True, text=True,
                              timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def check_scenario(self, seen, protocol, gzipped):
        self.assertEqual(seen["protocol"], protocol)
        self.assertEqual(seen["label"], "Latency")
        self.assertEqual([(p["Sum"], p["SampleCount"], p["Unit"]) for p in seen["datapoints"]],
                         [(42.0, 1.0, "Milliseconds")])
        self.assertEqual(seen["metrics"], ["Latency"])
        # Every point once, newest first, one per page.
        times = seen["expected_times"]
        self.assertEqual(seen["points"]["total"], [[t, v] for t, v in zip(times, (3.0, 2.0, 1.0))])
        self.assertEqual(seen["points"]["count"], [[t, 1.0] for t in times])
        self.assertEqual(seen["pages"], 6)
        self.assertEqual(seen["bulk"], [[600.0, 179700.0]])
        self.assertEqual(seen["encodings"], [None, None, "gzip" if gzipped else None])
        self.assertEqual(seen["replayed"],
                         ["InvalidParameterValue", "NextToken does not match request"])
        # The alarm and dashboard operations read back alike in every protocol.
        alarm = seen["alarm"]
        self.assertEqual(alarm["state"], ["ALARM", "scenario"])
        self.assertEqual(alarm["definition"],
                         [5.5, 60, 2, 1, [{"Name": "Host", "Value": "a"}], False])
        self.assertTrue(0 <= alarm["age"] < 600, alarm["age"])
        self.assertEqual(alarm["composite"], [])
        self.assertEqual(seen["history"], [["Alarm updated from INSUFFICIENT_DATA to ALARM", True]])
        self.assertEqual(seen["alarm_tags"], [{"Key": "k", "Value": "v"}])
        self.assertEqual(seen["dashboard"],
                         {"messages": [], "body": True, "listed": [[True, True, True]]})
        self.assertEqual(seen["left"], [[], []])

    def test_boto3_scenario_over_json(self):
        seen = cloudwatch_scenario.run(self.server.client("cloudwatch"), "Json")
        self.check_scenario(seen, "json", gzipped=True)

    def test_calls_are_audited_under_their_operation(self):
        started = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=5)
        self.cloudwatch.list_metrics(Namespace="Audited")
        events = lookup_events(self.server.client("cloudtrail"), "ListMetrics", started)
        self.assertTrue(events)
        record = json.loads(events[0]["CloudTrailEvent"])
        self.assertEqual((record["eventName"], record["readOnly"]), ("ListMetrics", True))
        self.assertTrue(record["eventSource"].startswith("monitoring."), record["eventSource"])

    def test_debian_boto3_scenario_over_query(self):
        if not system_boto3():
            if in_ci():
                self.fail("Debian's python3-boto3 is not installed")
            self.skipTest("Debian's python3-boto3 is not installed")
        self.check_scenario(self.run_scenario(SYSTEM_PYTHON, "Query"), "query", gzipped=False)

    def test_botocore_scenario_over_cbor(self):
        loader = botocore.loaders.Loader()
        model = loader.load_service_model("cloudwatch", "service-2")
        model["metadata"]["protocols"] = ["smithy-rpc-v2-cbor"]
        model["metadata"]["protocol"] = "smithy-rpc-v2-cbor"
        data = tempfile.mkdtemp(prefix="quoravin-cbor-model-")
        self.addCleanup(shutil.rmtree, data, True)
        folder = os.path.join(data, "cloudwatch", model["metadata"]["apiVersion"])
        os.makedirs(folder)
        with open(os.path.join(folder, "service-2.json"), "w") as out:
            json.dump(model, out)
        seen = self.run_scenario(sys.executable, "Cbor", AWS_DATA_PATH=data)
        self.check_scenario(seen, "smithy-rpc-v2-cbor", gzipped=True)

    def test_both_clis_put_read_and_list(self):
        clis = [("aws", "CliV1")] if shutil.which("aws") else []
        if os.access(SYSTEM_CLI, os.X_OK):
            clis.append((SYSTEM_CLI, "CliDebian"))
        elif in_ci():
            self.fail("Debian's AWS CLI is not installed")
        now = datetime.datetime.now(datetime.timezone.utc)
        stamp = lambda moment: moment.strftime("%Y-%m-%dT%H:%M:%SZ")
        for cli, namespace in clis:
            with self.subTest(cli=cli):
                def call(*arguments):
                    env = dict(os.environ, PATH=os.path.dirname(shutil.which(cli)) + ":" +
                               os.environ["PATH"])
                    done = warm_cli.run(
                        [cli, "--endpoint-url", self.server.endpoint, "--region", REGION,
                         "--output", "json", "cloudwatch", *arguments],
                        env=dict(env, AWS_ACCESS_KEY_ID=self.server.access_key,
                                 AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_PAGER="",
                                 AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull,
                                 AWS_MAX_ATTEMPTS="1"),
                        capture_output=True, text=True, timeout=120)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    return json.loads(done.stdout) if done.stdout.strip() else None

                self.assertIsNone(call("put-metric-data", "--namespace", namespace,
                                       "--metric-name", "Latency", "--unit", "Milliseconds",
                                       "--value", "42"))
                read = call("get-metric-statistics", "--namespace", namespace, "--metric-name",
                            "Latency", "--unit", "Milliseconds", "--start-time",
                            stamp(now - datetime.timedelta(minutes=5)), "--end-time",
                            stamp(now + datetime.timedelta(minutes=1)), "--period", "60",
                            "--statistics", "Sum", "SampleCount")
                self.assertEqual(read["Label"], "Latency")
                self.assertEqual([(p["Sum"], p["SampleCount"], p["Unit"])
                                  for p in read["Datapoints"]], [(42.0, 1.0, "Milliseconds")])
                listed = call("list-metrics", "--namespace", namespace)["Metrics"]
                self.assertEqual([(m["Namespace"], m["MetricName"]) for m in listed],
                                 [(namespace, "Latency")])

    # -- raw calls ------------------------------------------------------------------------------

    def signed(self, path, body, headers, query="", secret=None):
        """(status, headers, body) of a root-signed POST (with `secret` in place of the root's
        secret when given)."""
        request = botocore.awsrequest.AWSRequest(
            method="POST", url=self.server.endpoint + path + ("?" + query if query else ""),
            data=body, headers=headers)
        botocore.auth.SigV4Auth(
            botocore.credentials.Credentials(self.server.access_key, secret or self.server.secret_key),
            "monitoring", REGION).add_auth(request)
        prepared = request.prepare()
        return self.server.request("POST", path + ("?" + query if query else ""),
                                   body=prepared.body, headers=dict(prepared.headers))

    def refusal(self, kind, body, extra=None, operation="ListMetrics", secret=None):
        """(status, code, message) of a raw call in the protocol `kind`."""
        if kind == "json":
            headers = {"X-Amz-Target": TARGET + operation,
                       "Content-Type": "application/x-amz-json-1.0"}
            path = "/"
        elif kind == "cbor":
            headers = {"Content-Type": "application/cbor", "Smithy-Protocol": "rpc-v2-cbor",
                       "Accept": "application/cbor"}
            path = CBOR_PATH + operation
        else:
            headers = {"Content-Type": "application/x-www-form-urlencoded"}
            path = "/"
        headers.update(extra or {})
        headers = {name: value for name, value in headers.items() if value is not None}
        status, reply_headers, reply = self.signed(path, body, headers, secret=secret)
        if reply_headers.get("content-type", "").startswith("application/cbor"):
            error = cbor_text_map(reply)
            self.assertEqual(list(error), ["__type", "message"])
            return status, error["__type"], error["message"]
        if reply_headers.get("content-type") == "text/xml":
            root = ElementTree.fromstring(reply)
            ns = {"cw": "http://monitoring.amazonaws.com/doc/2010-08-01/"}
            return (status, root.findtext("cw:Error/cw:Code", namespaces=ns) or
                    root.findtext("Error/Code"),
                    root.findtext("cw:Error/cw:Message", namespaces=ns) or
                    root.findtext("Error/Message"))
        error = json.loads(reply)
        return status, error["__type"], error["message"]

    def test_bad_input_is_refused_exactly_in_each_protocol(self):
        invalid = lambda message: (400, "InvalidParameterValue", message)
        now = int(datetime.datetime.now(datetime.timezone.utc).timestamp())
        window = json.dumps({"Namespace": "App", "MetricName": "M", "StartTime": now - 25 * 3600,
                             "EndTime": now, "Period": 60, "Statistics": ["Sum"]})
        many = "&".join(f"L{index}.100800=x" for index in range(40000))
        tag0 = (b"\xa1\x69StartTime\xc0\x74" + b"2024-05-01T10:00:00Z")
        cases = [
            ("composite alarm", ("json", b"{}", None, "PutCompositeAlarm"),
             (400, "InvalidAction", "The action PutCompositeAlarm is not supported by monitoring")),
            ("reserved namespace", ("json", json.dumps({"Namespace": "AWS/EC2", "MetricData": [
                {"MetricName": "M", "Value": 1}]}).encode(), None, "PutMetricData"),
             invalid("AWS namespaces are reserved for internal measurements")),
            ("25 hours at 60 s", ("json", window.encode(), None, "GetMetricStatistics"),
             invalid("GetMetricStatistics supports at most 1440 points")),
            ("index 0", ("query", b"Action=DescribeAlarms&AlarmNames.member.0=a", None),
             invalid("Query list index")),
            ("index 100801", ("query", b"Action=DescribeAlarms&AlarmNames.member.100801=a", None),
             invalid("Query list index")),
            ("shape", ("query", b"Action=ListMetrics&Namespace=a&Namespace.x=b", None),
             invalid("Query shape conflict")),
            ("inflated size", ("json", gzip.compress(b"{" + b" " * (1 << 20)),
                               {"Content-Encoding": "gzip"}),
             invalid("CloudWatch body exceeds 1 MiB")),
            ("tag 0", ("cbor", tag0, None, "GetMetricStatistics"),
             invalid("Unsupported CBOR value")),
            ("key", ("cbor", b"\xa1\x01\x02", None), invalid("Map keys must be text")),
            ("json list", ("json", b"[]", None), invalid("Request must be an object")),
            ("no smithy-protocol", ("cbor", b"\xa0", {"Smithy-Protocol": None}),
             invalid("Invalid CBOR protocol")),
            ("40000 indexes", ("query", ("Action=ListMetrics&" + many).encode(), None),
             invalid("Query list index")),
            # A name of many segments would nest the input that deep: 16 are read (an unknown
            # member is ignored), 17 or 100,000 refused.
            ("16 segments", ("query", b"Action=ListMetrics&" + b"a." * 15 + b"b=x", None),
             (200, None, None)),
            ("17 segments", ("query", b"Action=ListMetrics&" + b"a." * 16 + b"b=x", None),
             invalid("Query nesting limit exceeded")),
            ("100000 segments", ("query", b"Action=ListMetrics&" + b"a." * 99_999 + b"b=x",
                                 None),
             invalid("Query nesting limit exceeded")),
        ]
        for name, arguments, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.refusal(*arguments), expected)
        # The gateway's own refusals come in the protocol of the call too.
        for kind, body in (("cbor", b"\xa0"), ("query", b"Action=ListMetrics"), ("json", b"{}")):
            with self.subTest(kind=kind):
                status, code, _ = self.refusal(kind, body, secret="wrong")
                self.assertEqual((status, code), (403, "SignatureDoesNotMatch"))
        # Nothing was stored by the refused put.
        self.assertEqual(self.cloudwatch.list_metrics(Namespace="AWS/EC2")["Metrics"], [])

    def test_a_call_with_several_faults_is_refused_for_the_first_one_met(self):
        gone = f"arn:aws:cloudwatch:{REGION}:{ACCOUNT_ID}:alarm:gone"
        missing = (400, "ResourceNotFound", "Alarm or dashboard does not exist")
        cases = [
            # The alarm is looked up before the state it is to take is read.
            ("json state", ("json", json.dumps({"AlarmName": "gone", "StateValue": "BAD"}).encode(),
                            None, "SetAlarmState"), missing),
            ("query state", ("query", b"Action=SetAlarmState&AlarmName=gone&StateValue=BAD",
                             None), missing),
            # The tagged record is looked up before the tags are read.
            ("json tags", ("json", json.dumps({"ResourceARN": gone, "Tags": 5}).encode(), None,
                           "TagResource"), missing),
            ("query tags", ("query", f"Action=TagResource&ResourceARN={gone}"
                                     "&Tags.member.1.Key=k".encode(), None), missing),
            # A datum's time is judged against the clock before its value is read.
            ("json datum", ("json", json.dumps({"Namespace": "App", "MetricData": [
                {"MetricName": "M", "Timestamp": 0, "Value": "x"}]}).encode(), None,
                            "PutMetricData"),
             (400, "InvalidParameterValue",
              "Timestamp must be within the past 14 days and next 2 hours")),
        ]
        for name, arguments, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.refusal(*arguments), expected)

    def test_a_user_allowed_one_namespace_is_refused_another(self):
        iam = self.server.client("iam")
        iam.create_user(UserName="metric-writer")
        key = iam.create_access_key(UserName="metric-writer")["AccessKey"]
        iam.put_user_policy(UserName="metric-writer", PolicyName="app-only",
                            PolicyDocument=json.dumps({"Version": "2012-10-17", "Statement": [{
                                "Effect": "Allow", "Action": "cloudwatch:PutMetricData",
                                "Resource": "*",
                                "Condition": {"StringEquals": {"cloudwatch:namespace": "App"}}}]}))
        clients = [session().client(
            "cloudwatch", region_name=REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))]
        for user in clients:
            user.put_metric_data(Namespace="App", MetricData=[{"MetricName": "M", "Value": 1}])
            with self.assertRaises(botocore.exceptions.ClientError) as caught:
                user.put_metric_data(Namespace="Other", MetricData=[{"MetricName": "M", "Value": 1}])
            self.assertEqual(caught.exception.response["ResponseMetadata"]["HTTPStatusCode"], 403)
            self.assertEqual(caught.exception.response["Error"]["Code"], "AccessDenied")
        self.assertEqual(self.cloudwatch.list_metrics(Namespace="Other")["Metrics"], [])

    def test_every_acknowledged_datum_survives_sigkill(self):
        def write(client, name):
            writer = name.split("-")[0]
            client.put_metric_data(Namespace="Kill", MetricData=[
                {"MetricName": "Acks", "Value": 1,
                 "Dimensions": [{"Name": "Writer", "Value": writer}]}])
            return writer

        totals = {}
        for _ in range(2):
            acknowledged = kill_during_writes(self.server, "cloudwatch", write, writers=8,
                                              per_writer=60, kill_after=80)
            for writer in acknowledged.values():
                totals[writer] = totals.get(writer, 0) + 1
        now = datetime.datetime.now(datetime.timezone.utc)
        for writer, count in totals.items():
            points = self.server.client("cloudwatch").get_metric_statistics(
                Namespace="Kill", MetricName="Acks",
                Dimensions=[{"Name": "Writer", "Value": writer}],
                StartTime=now - datetime.timedelta(minutes=30),
                EndTime=now + datetime.timedelta(minutes=1), Period=1860,
                Statistics=["SampleCount"])["Datapoints"]
            counted = sum(point["SampleCount"] for point in points)
            # At most the call under way at each kill went in without its acknowledgement.
            self.assertGreaterEqual(counted, count, writer)
            self.assertLessEqual(counted, count + 2, writer)

    def test_each_sent_call_is_counted_once_or_not_at_all_across_kills(self):
        """Many rounds of writers killed mid-load: every acknowledged call's datums are counted
        exactly once, and beside them at most the one call each writer had under way when the
        process died, whole. The writers' clients never retry: a call whose answer was lost to
        the kill is not sent again, so what was sent is what may be counted."""
        rounds, datums = 5, 4
        sent = {}

        def write(client, name):
            writer, index = name.split("-")
            value = int(index) + 1
            sent.setdefault((current, writer), []).append(value)
            client.put_metric_data(Namespace="Sent", MetricData=[
                {"MetricName": "Calls", "Value": value,
                 "Dimensions": [{"Name": "Round", "Value": str(current)},
                                {"Name": "Writer", "Value": writer}]}] * datums)
            return writer, value

        acknowledged = {}
        for current in range(rounds):
            for writer, value in kill_during_writes(self.server, "cloudwatch", write, writers=8,
                                                    per_writer=60, kill_after=60).values():
                acknowledged.setdefault((current, writer), []).append(value)
        cloudwatch = self.server.client("cloudwatch")
        now = datetime.datetime.now(datetime.timezone.utc)
        window = {"StartTime": now - datetime.timedelta(minutes=30),
                  "EndTime": now + datetime.timedelta(minutes=1)}
        queries = [{"Id": f"r{current}_{writer}", "ReturnData": True, "MetricStat": {
            "Metric": {"Namespace": "Sent", "MetricName": "Calls", "Dimensions": [
                {"Name": "Round", "Value": str(current)}, {"Name": "Writer", "Value": writer}]},
            "Period": 1860, "Stat": "SampleCount"}} for current, writer in sent]
        reported = {result["Id"]: sum(result["Values"]) for result in cloudwatch.get_metric_data(
            MetricDataQueries=queries, **window)["MetricDataResults"]}
        for (current, writer), values in sent.items():
            acked = acknowledged.get((current, writer), [])
            self.assertEqual(values[:len(acked)], acked)
            # A writer stops at its first failed call: at most one call is not acknowledged.
            under_way = values[len(acked):]
            self.assertLessEqual(len(under_way), 1)
            points = cloudwatch.get_metric_statistics(
                Namespace="Sent", MetricName="Calls", Period=1860,
                Dimensions=[{"Name": "Round", "Value": str(current)},
                            {"Name": "Writer", "Value": writer}],
                Statistics=["SampleCount", "Sum"], **window)["Datapoints"]
            counted = (sum(point["SampleCount"] for point in points),
                       sum(point["Sum"] for point in points))
            expected = [(datums * len(acked), datums * sum(acked))]
            expected += [(datums * (len(acked) + 1), datums * (sum(acked) + value))
                         for value in under_way]
            self.assertIn(counted, expected, (current, writer, acked, under_way))
            self.assertEqual(reported[f"r{current}_{writer}"], counted[0], (current, writer))


if __name__ == "__main__":
    unittest.main()
