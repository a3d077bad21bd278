"""CloudWatch Logs metric filters with the AWS CLI and boto3: a filter's matching events reach
CloudWatch as metric data within the monitoring step, a quiet minute closes with the default
value, TestMetricFilter extracts space-delimited fields, bad filters are refused exactly, and
after SIGKILLs during ingestion the metric counts every stored event exactly once."""

import datetime
import shutil
import time
import uuid

from harness import ServerTestCase, kill_during_writes
from iam_cli import aws_cli
from test_logs_groups import error_of


def now_ms():
    return int(time.time() * 1000)


class LogsMetricFiltersTest(ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.logs = cls.server.client("logs")
        cls.cloudwatch = cls.server.client("cloudwatch")

    def cli(self, service, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       service, *arguments)

    def group(self):
        name = "/app/" + uuid.uuid4().hex[:10]
        self.logs.create_log_group(logGroupName=name)
        self.logs.create_log_stream(logGroupName=name, logStreamName="s")
        return name

    def statistics(self, namespace, name, start, end):
        """{minute start: (Sum, SampleCount)} of the metric."""
        points = self.cloudwatch.get_metric_statistics(
            Namespace=namespace, MetricName=name, StartTime=start, EndTime=end, Period=60,
            Statistics=["Sum", "SampleCount"])["Datapoints"]
        return {point["Timestamp"]: (point["Sum"], point["SampleCount"]) for point in points}

    def wait_for(self, probe, seconds=15):
        deadline = time.time() + seconds
        while True:
            found = probe()
            if found or time.time() > deadline:
                return found
            time.sleep(0.5)

    def test_matching_events_become_metric_data_and_a_quiet_minute_its_default(self):
        name = self.group()
        namespace = "App" + uuid.uuid4().hex[:6]
        self.cli("logs", "put-metric-filter", "--log-group-name", name, "--filter-name", "errs",
                 "--filter-pattern", "ERROR", "--metric-transformations",
                 f"metricName=Errors,metricNamespace={namespace},metricValue=1,defaultValue=0")
        now = now_ms()
        quiet = (now // 60_000 - 2) * 60_000 + 1_000  # alone in a minute that ended
        self.logs.put_log_events(logGroupName=name, logStreamName="s", logEvents=[
            {"timestamp": quiet, "message": "INFO nothing"}])
        self.logs.put_log_events(logGroupName=name, logStreamName="s", logEvents=[
            {"timestamp": now, "message": "ERROR x"}])
        start = datetime.datetime.fromtimestamp(quiet / 1000 - 120, datetime.timezone.utc)
        end = datetime.datetime.fromtimestamp(now / 1000 + 120, datetime.timezone.utc)
        minute = datetime.datetime.fromtimestamp(now // 60_000 * 60, datetime.timezone.utc)
        quiet_minute = datetime.datetime.fromtimestamp(quiet // 60_000 * 60,
                                                       datetime.timezone.utc)
        # Both reach the metric store in one monitoring step (every 5 s): the counted minute,
        # and the quiet one closed with its default.
        found = self.wait_for(lambda: (lambda points: points if len(points) == 2 else None)(
            self.statistics(namespace, "Errors", start, end)), seconds=12)
        self.assertEqual(found, {minute: (1.0, 1.0), quiet_minute: (0.0, 1.0)})
        points = self.cli("cloudwatch", "get-metric-statistics", "--namespace", namespace,
                          "--metric-name", "Errors", "--start-time", minute.isoformat(),
                          "--end-time", (minute + datetime.timedelta(minutes=1)).isoformat(),
                          "--period", "60", "--statistics", "Sum", "SampleCount")["Datapoints"]
        self.assertEqual([(p["Sum"], p["SampleCount"], p["Unit"]) for p in points],
                         [(1.0, 1.0, "None")])

        described = self.cli("logs", "describe-metric-filters", "--log-group-name", name)
        self.assertEqual([f["filterName"] for f in described["metricFilters"]], ["errs"])
        self.assertNotIn("_generation", described["metricFilters"][0])
        tested = self.cli("logs", "test-metric-filter", "--filter-pattern",
                          "[ip, user, status = 4*]", "--log-event-messages",
                          "10.0.0.1 alice 404", "10.0.0.1 alice 500")
        self.assertEqual(tested["matches"], [{
            "eventNumber": 0, "eventMessage": "10.0.0.1 alice 404",
            "extractedValues": {"$ip": "10.0.0.1", "$status": "404", "$user": "alice"}}])

    def test_bad_filters_are_refused_with_their_message(self):
        name = self.group()
        unchecked = self.server.client("logs", parameter_validation=False)
        base = {"metricName": "M", "metricNamespace": "App", "metricValue": "1"}
        cases = [
            ({"metricTransformations": [{**base, "metricNamespace": "AWS/Logs"}]},
             ("InvalidParameterException", "metricNamespace")),
            ({"metricTransformations": [base, base]},
             ("InvalidParameterException", "Exactly one metric transformation is supported")),
            ({"filterPattern": "[a = x*y]"},
             ("UnsupportedOperationException",
              "Only literal or trailing-prefix wildcards are supported")),
            ({"metricTransformations": [{**base, "metricValue": "1e400"}]},
             ("InvalidParameterException",
              "metricValue must be a numeric constant or field selector")),
            ({"metricTransformations": [{**base, "unit": "Parsecs"}]}, None),
        ]
        for changes, expected in cases:
            request = {"logGroupName": name, "filterName": "f", "filterPattern": "",
                       "metricTransformations": [base], **changes}
            code, message = error_of(unchecked.put_metric_filter, **request)
            if expected:
                self.assertEqual((code, message), expected, changes)
            else:  # CloudWatch's own unit check
                self.assertEqual(code, "InvalidParameterValue", message)
        infrequent = "/ia/" + uuid.uuid4().hex[:8]
        self.logs.create_log_group(logGroupName=infrequent, logGroupClass="INFREQUENT_ACCESS")
        self.assertEqual(error_of(self.logs.put_metric_filter, logGroupName=infrequent,
                                  filterName="f", filterPattern="",
                                  metricTransformations=[base]),
                         ("InvalidParameterException",
                          "Metric filters require STANDARD log groups"))
        self.assertEqual(self.logs.describe_metric_filters(logGroupName=name)["metricFilters"], [])

    def test_after_sigkill_the_metric_counts_every_stored_event_once(self):
        name = self.group()
        namespace = "Kill" + uuid.uuid4().hex[:6]
        self.logs.put_metric_filter(logGroupName=name, filterName="all", filterPattern="",
                                    metricTransformations=[{"metricName": "Events",
                                                            "metricNamespace": namespace,
                                                            "metricValue": "1"}])
        first = now_ms()

        def write(client, message):
            client.put_log_events(logGroupName=name, logStreamName="s", logEvents=[
                {"timestamp": now_ms(), "message": message}])
            return message

        acknowledged = kill_during_writes(self.server, "logs", write, writers=6, per_writer=60,
                                          kill_after=60)
        stored = [event["message"] for page in
                  self.logs.get_paginator("filter_log_events").paginate(logGroupName=name)
                  for event in page["events"]]
        # Every acknowledged event is stored once; beyond them only the calls in flight at the
        # kill (one per writer) may have been stored without their reply.
        self.assertEqual(len(stored), len(set(stored)))
        self.assertTrue(set(acknowledged.values()) <= set(stored))
        self.assertLessEqual(len(stored) - len(acknowledged), 6)
        start = datetime.datetime.fromtimestamp(first / 1000 - 120, datetime.timezone.utc)
        end = datetime.datetime.fromtimestamp(time.time() + 120, datetime.timezone.utc)

        def total():
            points = self.statistics(namespace, "Events", start, end)
            count = sum(sum_ for sum_, _ in points.values())
            return count if count == len(stored) else None

        self.assertEqual(self.wait_for(total, seconds=20), len(stored))
        time.sleep(5.5)  # another step: nothing is counted twice
        self.assertEqual(sum(s for s, _ in self.statistics(namespace, "Events", start,
                                                             end).values()), len(stored))
