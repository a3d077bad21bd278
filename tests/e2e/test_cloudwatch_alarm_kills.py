"""Alarm state changes and their notifications across SIGKILLs: four writers flip an alarm each
between ALARM and OK with SetAlarmState while the monitoring step delivers the actions to an SNS
topic with an SQS subscriber; the server is killed mid-way and started again. Each alarm then
holds the state of its last acknowledged change (or of the one under way at the kill), and the
notification of every acknowledged change arrives at least once."""

import json
import time
import unittest

from harness import ServerTestCase, kill_during_writes
from test_cloudwatch_alarms import Plumbing

WRITERS = 4


class AlarmKillTest(Plumbing, ServerTestCase):

    def test_acknowledged_state_changes_survive_and_notify_at_least_once(self):
        topic, queue = self.subscribed_topic("kills")
        cloudwatch = self.server.client("cloudwatch")
        for writer in range(WRITERS):
            # "ignore": the minute evaluation keeps whatever state the writer set.
            cloudwatch.put_metric_alarm(
                AlarmName=f"kill-w{writer}", Namespace="Kill", MetricName="Quiet",
                Statistic="Sum", Period=60, EvaluationPeriods=1, Threshold=1,
                ComparisonOperator="GreaterThanThreshold", TreatMissingData="ignore",
                AlarmActions=[topic], OKActions=[topic])

        def state_of(index):
            return "ALARM" if index % 2 == 0 else "OK"

        def write(client, name):
            writer, index = name[1:].split("-")
            client.set_alarm_state(AlarmName=f"kill-w{writer}", StateValue=state_of(int(index)),
                                   StateReason=name)
            # Paced so that the writes span more than one monitoring step (5 s): the kill comes
            # while actions go out.
            time.sleep(0.5)
            return name

        acknowledged = kill_during_writes(self.server, "cloudwatch", write, writers=WRITERS,
                                          per_writer=30, kill_after=50)
        cloudwatch = self.server.client("cloudwatch")
        for writer in range(WRITERS):
            indexes = [int(name.split("-")[1]) for name in acknowledged
                       if name.startswith(f"w{writer}-")]
            alarm = cloudwatch.describe_alarms(AlarmNames=[f"kill-w{writer}"])["MetricAlarms"][0]
            if not indexes:
                self.assertIn(alarm["StateReason"], ("Unchecked: Initial alarm creation",
                                                     f"w{writer}-0"))
                continue
            last = max(indexes)
            # The change under way at the kill may have been made durable without its reply.
            self.assertIn((alarm["StateValue"], alarm["StateReason"]),
                          [(state_of(last), f"w{writer}-{last}"),
                           (state_of(last + 1), f"w{writer}-{last + 1}")])

        reasons = set()
        deadline = time.monotonic() + 90
        sqs = self.server.client("sqs")
        while not set(acknowledged) <= reasons and time.monotonic() < deadline:
            for message in sqs.receive_message(QueueUrl=queue, MaxNumberOfMessages=10,
                                               WaitTimeSeconds=1).get("Messages", []):
                reasons.add(json.loads(json.loads(message["Body"])["Message"])["NewStateReason"])
                sqs.delete_message(QueueUrl=queue, ReceiptHandle=message["ReceiptHandle"])
        self.assertEqual(set(acknowledged) - reasons, set())


if __name__ == "__main__":
    unittest.main()
