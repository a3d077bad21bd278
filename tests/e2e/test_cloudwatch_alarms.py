"""CloudWatch alarms, dashboards and tags as real clients use them: an alarm on back-dated data
that the server evaluates within a step and that notifies an SNS topic with an SQS subscriber
(the AWS CLI v1 for the calls, boto3 for the plumbing), SetAlarmState and the history, dashboards
and tags, all of it again after a restart; boto3's `alarm_exists` waiter and DescribeAlarms
paginator; the alarm steps with Debian's AWS CLI over the query protocol; the exact refusals of
bad input with nothing stored; and state-change events through an EventBridge rule."""

import datetime
import json
import os
import shutil
import time
import unittest

from harness import ACCOUNT_ID, REGIONS, ServerTestCase, in_ci
from test_logs_groups import error_of
import warm_cli

REGION = REGIONS[0]
SYSTEM_CLI = "/usr/bin/aws"
REASON = "1 breaching datapoints of 1 real datapoints; 0 missing, 1 of 1 required"
# A monitoring step comes every 5 s; a loaded machine gets some slack.
STEP_PATIENCE = 20


def stamp(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def two_minutes_ago():
    return datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=2)


def poll(what, read, deadline=STEP_PATIENCE):
    """The first true value `read()` gives within `deadline` seconds."""
    end = time.monotonic() + deadline
    while True:
        value = read()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"{what} did not come within {deadline} s")
        time.sleep(0.25)


class Plumbing:
    """A topic with an SQS subscriber, and the queue's SNS envelopes."""

    def subscribed_topic(self, name):
        sns, sqs = self.server.client("sns"), self.server.client("sqs")
        topic = sns.create_topic(Name=name)["TopicArn"]
        queue = sqs.create_queue(QueueName=name + "-q")["QueueUrl"]
        queue_arn = sqs.get_queue_attributes(
            QueueUrl=queue, AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]
        sns.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=queue_arn)
        return topic, queue

    def messages(self, queue, count, deadline=STEP_PATIENCE):
        """The parsed bodies of `count` messages of the queue (received and deleted)."""
        sqs = self.server.client("sqs")
        seen = []

        def read():
            for message in sqs.receive_message(QueueUrl=queue, MaxNumberOfMessages=10,
                                               WaitTimeSeconds=1).get("Messages", []):
                seen.append(json.loads(message["Body"]))
                sqs.delete_message(QueueUrl=queue, ReceiptHandle=message["ReceiptHandle"])
            return len(seen) >= count

        poll(f"{count} messages on {queue}", read, deadline)
        return seen


def run_cli(cli, endpoint, access, secret, *arguments):
    """(return code, parsed stdout or None, stderr) of a CloudWatch call of this CLI."""
    env = dict(os.environ, AWS_ACCESS_KEY_ID=access, AWS_SECRET_ACCESS_KEY=secret, AWS_PAGER="",
               AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull,
               AWS_MAX_ATTEMPTS="1")
    env.pop("AWS_SESSION_TOKEN", None)
    done = warm_cli.run([cli, "--endpoint-url", endpoint, "--region", REGION, "--output", "json",
                         "cloudwatch", *arguments], env=env, capture_output=True, text=True,
                        timeout=120)
    out = json.loads(done.stdout) if done.returncode == 0 and done.stdout.strip() else None
    return done.returncode, out, done.stderr


class AlarmScenarioTest(Plumbing, ServerTestCase):
    """The whole road with the CLI v1, on a server of its own that the test restarts."""

    def cli(self, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        code, out, err = run_cli("aws", self.server.endpoint, self.server.access_key,
                                 self.server.secret_key, *arguments)
        self.assertEqual(code, 0, err)
        return out

    def test_an_alarm_notifies_and_everything_survives_a_restart(self):
        topic, queue = self.subscribed_topic("alarms")
        self.assertIsNone(self.cli("put-metric-data", "--namespace", "App", "--metric-name",
                                   "Latency", "--value", "42", "--timestamp",
                                   stamp(two_minutes_ago())))
        self.assertIsNone(self.cli(
            "put-metric-alarm", "--alarm-name", "hi", "--namespace", "App", "--metric-name",
            "Latency", "--statistic", "Maximum", "--period", "60", "--evaluation-periods", "1",
            "--threshold", "10", "--comparison-operator", "GreaterThanThreshold",
            "--alarm-actions", topic))
        self.cli("wait", "alarm-exists", "--alarm-names", "hi")
        alarm = poll("ALARM", lambda: [a for a in self.cli("describe-alarms", "--alarm-names",
                                                            "hi")["MetricAlarms"]
                                       if a["StateValue"] == "ALARM"])[0]
        self.assertEqual(alarm["StateReason"], REASON)

        envelope = self.messages(queue, 1)[0]
        self.assertEqual((envelope["Type"], envelope["TopicArn"]), ("Notification", topic))
        message = json.loads(envelope["Message"])
        self.assertEqual(message["NewStateValue"], "ALARM")
        self.assertEqual(message["OldStateValue"], "INSUFFICIENT_DATA")
        self.assertEqual(message["AlarmArn"], alarm["AlarmArn"])
        self.assertEqual({k: message["Trigger"][k] for k in ("Statistic", "StatisticType", "Period")},
                         {"Statistic": "MAXIMUM", "StatisticType": "Statistic", "Period": 60})

        self.assertIsNone(self.cli("set-alarm-state", "--alarm-name", "hi", "--state-value", "OK",
                                   "--state-reason", "t"))
        state = self.cli("describe-alarms", "--alarm-names", "hi")["MetricAlarms"][0]["StateValue"]
        updates = [i["HistorySummary"] for i in self.cli(
            "describe-alarm-history", "--alarm-name", "hi", "--history-item-type",
            "StateUpdate")["AlarmHistoryItems"]]
        self.assertIn("Alarm updated from ALARM to OK", updates)
        # The state set holds until the next monitoring step, which evaluates the still-breaching
        # datapoint again; on a slow machine that step may come between the two calls.
        if state != "OK":
            self.assertEqual(state, "ALARM")
            self.assertIn("Alarm updated from OK to ALARM", updates)
        actions = poll("delivered actions", lambda: self.cli(
            "describe-alarm-history", "--alarm-name", "hi", "--history-item-type",
            "Action")["AlarmHistoryItems"])
        self.assertEqual({i["HistorySummary"] for i in actions}, {"Delivery accepted"})

        body = '{"widgets": [{"type": "text", "x": 0, "y": 0, "width": 6, "height": 3, ' \
               '"properties": {"markdown": "# On call"}}]}'
        self.assertEqual(self.cli("put-dashboard", "--dashboard-name", "ops",
                                  "--dashboard-body", body), {"DashboardValidationMessages": []})
        dashboard_arn = f"arn:aws:cloudwatch::{ACCOUNT_ID}:dashboard/ops"
        self.cli("tag-resource", "--resource-arn", alarm["AlarmArn"], "--tags",
                 "Key=team,Value=core")
        self.cli("tag-resource", "--resource-arn", dashboard_arn, "--tags", "Key=screen,Value=wall")

        def check():
            self.assertEqual(self.cli("get-dashboard", "--dashboard-name", "ops"),
                             {"DashboardName": "ops", "DashboardArn": dashboard_arn,
                              "DashboardBody": body})
            listed = self.cli("list-dashboards")["DashboardEntries"]
            self.assertEqual([(d["DashboardName"], d["Size"]) for d in listed],
                             [("ops", len(body.encode()))])
            self.assertEqual(self.cli("list-tags-for-resource", "--resource-arn",
                                      alarm["AlarmArn"])["Tags"], [{"Key": "team", "Value": "core"}])
            self.assertEqual(self.cli("list-tags-for-resource", "--resource-arn",
                                      dashboard_arn)["Tags"], [{"Key": "screen", "Value": "wall"}])
            stored = self.cli("describe-alarms", "--alarm-names", "hi")["MetricAlarms"]
            self.assertEqual([(a["AlarmName"], a["AlarmActions"]) for a in stored], [("hi", [topic])])
            history = self.cli("describe-alarm-history", "--alarm-name", "hi")["AlarmHistoryItems"]
            self.assertIn("Alarm updated from ALARM to OK", [i["HistorySummary"] for i in history])

        check()
        self.server.stop()
        self.server.start()
        check()


class AlarmApiTest(Plumbing, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.cloudwatch = cls.server.client("cloudwatch")

    def put_alarm(self, name, **extra):
        arguments = dict(AlarmName=name, Namespace="App", MetricName="Latency",
                         Statistic="Maximum", Period=60, EvaluationPeriods=1, Threshold=10,
                         ComparisonOperator="GreaterThanThreshold")
        arguments.update(extra)
        self.cloudwatch.put_metric_alarm(**arguments)

    def test_boto3_waits_for_an_alarm_and_pages_through_alarms(self):
        for index in range(5):
            self.put_alarm(f"page-{index}")
        self.cloudwatch.get_waiter("alarm_exists").wait(AlarmNames=["page-3"],
                                                        WaiterConfig={"Delay": 1})
        pages = list(self.cloudwatch.get_paginator("describe_alarms").paginate(
            AlarmNamePrefix="page-", PaginationConfig={"PageSize": 2}))
        self.assertEqual([[a["AlarmName"] for a in page["MetricAlarms"]] for page in pages],
                         [["page-0", "page-1"], ["page-2", "page-3"], ["page-4"]])
        self.assertTrue(all(page["CompositeAlarms"] == [] for page in pages))
        self.cloudwatch.delete_alarms(AlarmNames=[f"page-{index}" for index in range(5)])
        self.assertEqual(self.cloudwatch.describe_alarms(AlarmNamePrefix="page-")["MetricAlarms"], [])

    def test_debian_cli_steps_an_alarm_over_the_query_protocol(self):
        if not os.access(SYSTEM_CLI, os.X_OK):
            if in_ci():
                self.fail("Debian's AWS CLI is not installed")
            self.skipTest("Debian's AWS CLI is not installed")

        def cli(*arguments):
            code, out, err = run_cli(SYSTEM_CLI, self.server.endpoint, self.server.access_key,
                                     self.server.secret_key, *arguments)
            self.assertEqual(code, 0, err)
            return out

        topic, queue = self.subscribed_topic("query-alarms")
        cli("put-metric-data", "--namespace", "Query", "--metric-name", "Latency", "--value", "42",
            "--timestamp", stamp(two_minutes_ago()))
        cli("put-metric-alarm", "--alarm-name", "q-hi", "--namespace", "Query", "--metric-name",
            "Latency", "--statistic", "Maximum", "--period", "60", "--evaluation-periods", "1",
            "--threshold", "10", "--comparison-operator", "GreaterThanThreshold",
            "--alarm-actions", topic, "--tags", "Key=via,Value=query")
        cli("wait", "alarm-exists", "--alarm-names", "q-hi")
        alarm = poll("ALARM", lambda: [a for a in cli("describe-alarms", "--alarm-names",
                                                       "q-hi")["MetricAlarms"]
                                       if a["StateValue"] == "ALARM"])[0]
        self.assertEqual(alarm["StateReason"], REASON)
        self.assertEqual(alarm["Threshold"], 10.0)
        self.assertEqual(json.loads(self.messages(queue, 1)[0]["Message"])["NewStateValue"], "ALARM")
        cli("set-alarm-state", "--alarm-name", "q-hi", "--state-value", "OK", "--state-reason", "t")
        self.assertEqual(cli("describe-alarms", "--alarm-names",
                             "q-hi")["MetricAlarms"][0]["StateValue"], "OK")
        history = cli("describe-alarm-history", "--alarm-name", "q-hi", "--history-item-type",
                      "StateUpdate")["AlarmHistoryItems"]
        self.assertIn("Alarm updated from ALARM to OK", [i["HistorySummary"] for i in history])
        self.assertEqual(cli("list-tags-for-resource", "--resource-arn", alarm["AlarmArn"])["Tags"],
                         [{"Key": "via", "Value": "query"}])
        body = '{"widgets":[{"type":"text","properties":{"markdown":"q"}}]}'
        self.assertEqual(cli("put-dashboard", "--dashboard-name", "q-board", "--dashboard-body",
                             body), {"DashboardValidationMessages": []})
        self.assertEqual(cli("get-dashboard", "--dashboard-name", "q-board")["DashboardBody"], body)
        cli("delete-dashboards", "--dashboard-names", "q-board")
        cli("delete-alarms", "--alarm-names", "q-hi")

    def test_the_history_lists_changes_newest_first_to_the_millisecond(self):
        # "ignore": the evaluation keeps the states set here, so the history holds only them.
        self.put_alarm("steps", TreatMissingData="ignore")
        for state in ("ALARM", "OK", "ALARM"):
            self.cloudwatch.set_alarm_state(AlarmName="steps", StateValue=state,
                                            StateReason=state.lower())
        items = self.cloudwatch.describe_alarm_history(AlarmName="steps")["AlarmHistoryItems"]
        self.assertEqual([item["HistorySummary"] for item in items], [
            "Alarm updated from OK to ALARM", "Alarm updated from ALARM to OK",
            "Alarm updated from INSUFFICIENT_DATA to ALARM", "Alarm configuration updated"])
        stamps = [item["Timestamp"] for item in items]
        self.assertEqual(stamps, sorted(stamps, reverse=True))
        self.assertTrue(all(stamp.microsecond % 1000 == 0 for stamp in stamps), stamps)
        self.assertTrue(any(stamp.microsecond for stamp in stamps), stamps)
        # The query protocol carries the same milliseconds.
        if not os.access(SYSTEM_CLI, os.X_OK):
            if in_ci():
                self.fail("Debian's AWS CLI is not installed")
            return
        code, out, err = run_cli(SYSTEM_CLI, self.server.endpoint, self.server.access_key,
                                 self.server.secret_key, "describe-alarm-history",
                                 "--alarm-name", "steps")
        self.assertEqual(code, 0, err)
        self.assertEqual([datetime.datetime.fromisoformat(item["Timestamp"])
                          for item in out["AlarmHistoryItems"]], stamps)

    def test_bad_input_is_refused_exactly_and_nothing_is_stored(self):
        invalid = lambda message: ("InvalidParameterValue", message)
        window = invalid("Standard alarms require periods in whole minutes and a window <= 1 day")
        elsewhere = f"arn:aws:sns:us-west-2:{ACCOUNT_ID}:t"
        topic = f"arn:aws:sns:{REGION}:{ACCOUNT_ID}:t"
        cases = [
            ({"Period": 90}, window),
            ({"EvaluationPeriods": 1441}, window),
            ({"Statistic": None, "ExtendedStatistic": "p99"},
             invalid("Unsupported options: Metrics, ExtendedStatistic, ThresholdMetricId, "
                     "EvaluateLowSampleCountPercentile, EvaluationState, AlarmRule")),
            ({"AlarmActions": [elsewhere]},
             invalid("Only same-account, same-region SNS alarm actions are supported")),
            ({"AlarmActions": [topic] * 6}, invalid("At most five alarm actions")),
        ]
        for extra, expected in cases:
            with self.subTest(extra=extra):
                arguments = dict(AlarmName="bad-alarm", Namespace="App", MetricName="Latency",
                                 Statistic="Maximum", Period=60, EvaluationPeriods=1, Threshold=10,
                                 ComparisonOperator="GreaterThanThreshold")
                arguments.update(extra)
                arguments = {k: v for k, v in arguments.items() if v is not None}
                self.assertEqual(error_of(self.cloudwatch.put_metric_alarm, **arguments), expected)
        self.assertEqual(self.cloudwatch.describe_alarms(AlarmNamePrefix="bad-")["MetricAlarms"], [])
        self.assertEqual(self.cloudwatch.describe_alarm_history(AlarmName="bad-alarm")
                         ["AlarmHistoryItems"], [])

        self.put_alarm("bad-state")
        self.assertEqual(error_of(self.cloudwatch.set_alarm_state, AlarmName="bad-state",
                                  StateValue="Alarm", StateReason="t"), invalid("StateValue"))
        self.assertEqual(self.cloudwatch.describe_alarms(AlarmNames=["bad-state"])
                         ["MetricAlarms"][0]["StateValue"], "INSUFFICIENT_DATA")
        self.cloudwatch.delete_alarms(AlarmNames=["bad-state"])

        text = {"type": "text", "properties": {"markdown": "m"}}
        beyond = {"widgets": [dict(text, x=20, width=6)]}
        reply = self.cloudwatch.put_dashboard(DashboardName="bad-grid",
                                              DashboardBody=json.dumps(beyond))
        self.assertEqual(reply["DashboardValidationMessages"],
                         [{"DataPath": "/widgets/0",
                           "Message": "Widget extends beyond the 24-column grid"}])
        for body, expected in (("{not json", invalid("DashboardBody must be JSON")),
                               ('{"rows": []}', invalid("Dashboard requires a widgets array"))):
            with self.subTest(body=body):
                self.assertEqual(error_of(self.cloudwatch.put_dashboard, DashboardName="bad-body",
                                          DashboardBody=body), expected)
        self.assertEqual(self.cloudwatch.list_dashboards(DashboardNamePrefix="bad-")
                         ["DashboardEntries"], [])
        self.assertEqual(error_of(self.cloudwatch.get_dashboard, DashboardName="bad-grid"),
                         ("DashboardNotFoundError", "Dashboard does not exist"))

        # The quota is the account's: fill it up to 100, then one more is refused.
        existing = len(self.cloudwatch.list_dashboards()["DashboardEntries"])
        names = [f"quota-{index:03}" for index in range(100 - existing)]
        self.addCleanup(lambda: self.cloudwatch.delete_dashboards(DashboardNames=names))
        for name in names:
            self.cloudwatch.put_dashboard(DashboardName=name, DashboardBody=json.dumps(
                {"widgets": [text]}))
        self.assertEqual(error_of(self.cloudwatch.put_dashboard, DashboardName="quota-extra",
                                  DashboardBody=json.dumps({"widgets": [text]})),
                         ("LimitExceeded", "Local dashboard quota is 100"))
        self.assertEqual(len(self.cloudwatch.list_dashboards()["DashboardEntries"]), 100)

    def test_an_eventbridge_rule_receives_alarm_state_changes(self):
        events, sqs = self.server.client("events"), self.server.client("sqs")
        queue = sqs.create_queue(QueueName="alarm-events")["QueueUrl"]
        queue_arn = sqs.get_queue_attributes(
            QueueUrl=queue, AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]
        events.put_rule(Name="alarm-changes", EventPattern=json.dumps(
            {"source": ["aws.cloudwatch"], "detail-type": ["CloudWatch Alarm State Change"]}))
        events.put_targets(Rule="alarm-changes", Targets=[{"Id": "q", "Arn": queue_arn}])
        # "ignore": the minute evaluation keeps the state set by hand, so one event comes.
        self.put_alarm("evented", TreatMissingData="ignore")
        self.cloudwatch.set_alarm_state(AlarmName="evented", StateValue="ALARM", StateReason="e")
        delivered = self.messages(queue, 1)
        self.assertEqual(delivered[0]["detail-type"], "CloudWatch Alarm State Change")
        self.assertEqual(delivered[0]["source"], "aws.cloudwatch")
        self.assertEqual(delivered[0]["detail"]["alarmName"], "evented")
        self.assertEqual(delivered[0]["detail"]["state"]["value"], "ALARM")
        self.assertEqual(delivered[0]["detail"]["previousState"]["value"], "INSUFFICIENT_DATA")


if __name__ == "__main__":
    unittest.main()
