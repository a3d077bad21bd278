"""Scheduled EventBridge rules with the AWS CLI: a rate(1 minute) rule put before a restart
fires within 65 s of it with its "Scheduled Event", and a rule disabled before its first firing
sends nothing. A minute of waiting is what a one-minute rate needs; both rules share it."""

import json
import shutil
import time
import unittest

from harness import ACCOUNT_ID, REGIONS, ServerTestCase
from iam_cli import aws_cli
from test_events_delivery import queue_arn, receive

REGION = REGIONS[0]


class ScheduledRulesTest(ServerTestCase):
    def cli(self, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "events", *arguments)

    def test_a_rate_rule_fires_after_a_restart_and_a_disabled_one_does_not(self):
        sqs = self.server.client("sqs")
        ticks_url, ticks = queue_arn(sqs, "ticks")
        quiet_url, quiet = queue_arn(sqs, "quiet")
        tick_arn = self.cli("put-rule", "--name", "tick", "--schedule-expression",
                            "rate(1 minute)")["RuleArn"]
        self.cli("put-targets", "--rule", "tick", "--targets", f"Id=q,Arn={ticks}")
        self.cli("put-rule", "--name", "hushed", "--schedule-expression", "rate(1 minute)")
        self.cli("put-targets", "--rule", "hushed", "--targets", f"Id=q,Arn={quiet}")
        self.cli("disable-rule", "--name", "hushed")
        # The timers start again with the stored rules.
        self.server.stop()
        self.server.start()
        started = time.monotonic()
        sqs = self.server.client("sqs")
        bodies = receive(sqs, ticks_url, patience=65)
        self.assertLess(time.monotonic() - started, 66)
        self.assertEqual(len(bodies), 1, bodies)
        event = json.loads(bodies[0])
        self.assertEqual((event["detail-type"], event["source"], event["resources"],
                          event["detail"], event["account"], event["region"]),
                         ("Scheduled Event", "aws.events", [tick_arn], {}, ACCOUNT_ID, REGION))
        self.cli("disable-rule", "--name", "tick")
        # The disabled rule's first firing was due with the other's.
        self.assertEqual(receive(sqs, quiet_url, patience=2), [])


if __name__ == "__main__":
    unittest.main()
