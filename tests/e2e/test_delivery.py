"""The delivery loop in the running server: every second it attempts the audit records' deliveries
and writes the outcome to the journal. With `cloudwatch_delivery` on, as shipped, each audit
record becomes one event of the account's audit log group, readable with the Logs API and the
AWS CLI; a burst is delivered within seconds, and a SIGKILL during one loses no acknowledged
call's record and stores none twice."""

import collections
import glob
import json
import os
import shutil
import struct
import threading
import time
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, Server
from iam_cli import CliError, aws_cli

GROUP = "/oak-lane/audit/" + ACCOUNT_ID


def frames(server):
    """The frame bodies of the server's audit journal, oldest segment first."""
    directory = os.path.join(server.data_dir, "observability", ACCOUNT_ID)
    out = []
    for path in sorted(glob.glob(os.path.join(directory, "*.journal"))):
        with open(path, "rb") as segment:
            data = segment.read()
        offset = 0
        while offset + 8 <= len(data):
            length, _ = struct.unpack_from("<II", data, offset)
            body = data[offset + 8:offset + 8 + length]
            # A frame still being written, or zeros past the last frame (a busy journal's
            # segments are filled with them ahead).
            if length == 0 or len(body) < length:
                break
            out.append(json.loads(body))
            offset += 8 + length
    return out


class DeliveryLoop(unittest.TestCase):
    def serve(self, observability=None):
        server = Server(config={"observability": observability} if observability else None)
        self.addCleanup(server.close)
        server.start()
        server.client("cloudtrail").lookup_events(MaxResults=1)
        return server

    def audit_records(self, server):
        return [f["record"] for f in frames(server)
                if f["frame"] == "Put" and f["record"]["kind"] == "audit"]

    def status(self, server):
        """The hub's status, signed as the root."""
        request = botocore.awsrequest.AWSRequest(
            method="GET", url=server.endpoint + "/_quoravin/observability/status")
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(
            server.access_key, server.secret_key), "iam", REGIONS[0]).add_auth(request)
        status, _, body = server.request("GET", "/_quoravin/observability/status",
                                         headers=dict(request.prepare().headers))
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def delivered_calls(self, server, event_name):
        """The request ids of the records named `event_name` in the audit group, with how often
        each is there."""
        logs = server.client("logs")
        found = collections.Counter()
        try:
            for page in logs.get_paginator("filter_log_events").paginate(
                    logGroupName=GROUP, filterPattern=f'{{ $.eventName = "{event_name}" }}'):
                found.update(json.loads(event["message"])["requestID"] for event in page["events"])
        except logs.exceptions.ResourceNotFoundException:
            pass
        return found

    def test_audit_records_reach_their_log_group_once(self):
        server = self.serve()
        server.client("sqs").create_queue(QueueName="q")
        logs = server.client("logs")
        group = GROUP
        deadline = time.monotonic() + 3
        events = []
        while time.monotonic() < deadline:
            try:
                events = logs.filter_log_events(
                    logGroupName=group,
                    filterPattern='{ $.eventName = "CreateQueue" }')["events"]
            except logs.exceptions.ResourceNotFoundException:
                events = []
            if events:
                break
            time.sleep(0.1)
        self.assertEqual(len(events), 1, server.output())
        record = json.loads(events[0]["message"])
        trail = [e for e in server.client("cloudtrail").lookup_events()["Events"]
                 if e["EventName"] == "CreateQueue"]
        self.assertEqual(len(trail), 1)
        self.assertEqual(record["eventID"], trail[0]["EventId"])
        self.assertEqual(events[0]["logStreamName"],
                         "sqs.amazonaws.com/" + record["eventTime"][:10])
        # Logs Insights reads the delivered records as JSON fields.
        query = logs.start_query(logGroupName=group, startTime=0, endTime=int(time.time()) + 60,
                                 queryString='filter eventName = "CreateQueue" | stats count()')
        self.assertEqual(logs.get_query_results(queryId=query["queryId"])["results"],
                         [[{"field": "count(*)", "value": "1"}]])
        groups = logs.describe_log_groups(logGroupNamePrefix=group)["logGroups"]
        self.assertEqual([(g["logGroupName"], g.get("retentionInDays")) for g in groups],
                         [(group, 30)])
        receipts = [f["receipt"] for f in frames(server)
                    if f["frame"] == "Receipt" and f["id"] == record["eventID"]]
        self.assertTrue(receipts)
        self.assertTrue(receipts[-1]["delivered"], receipts)
        self.assertEqual(receipts[-1]["attempts"], 1)
        self.assertEqual(server.stop(), 0, server.output())

    def test_the_aws_cli_reads_a_call_in_the_audit_group_as_cloudtrail_shows_it(self):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        server = self.serve()

        def cli(*arguments):
            return aws_cli(server.endpoint, server.access_key, server.secret_key, *arguments)

        cli("sqs", "create-queue", "--queue-name", "q")
        created = time.monotonic()
        events = []
        # A CLI call takes most of a second to start: the one that starts within 3 s finds it.
        while not events and time.monotonic() < created + 3:
            try:
                events = cli("logs", "filter-log-events", "--log-group-name", GROUP,
                             "--filter-pattern", '{ $.eventName = "CreateQueue" }')["events"]
            except CliError as error:
                self.assertIn("ResourceNotFoundException", error.stderr)
        self.assertEqual(len(events), 1, server.output())
        record = json.loads(events[0]["message"])
        self.assertEqual(events[0]["logStreamName"],
                         "sqs.amazonaws.com/" + record["eventTime"][:10])
        trail = cli("cloudtrail", "lookup-events", "--lookup-attributes",
                    "AttributeKey=EventName,AttributeValue=CreateQueue")["Events"]
        self.assertEqual([event["EventId"] for event in trail], [record["eventID"]])
        groups = cli("logs", "describe-log-groups", "--log-group-name-prefix", GROUP)["logGroups"]
        self.assertEqual([(g["logGroupName"], g.get("retentionInDays")) for g in groups],
                         [(GROUP, 30)])

    def test_a_burst_of_a_thousand_calls_is_delivered_within_three_seconds(self):
        server = self.serve()
        clients = [server.client("sts") for _ in range(16)]
        answered = collections.Counter()

        def burst(sts, calls):
            for _ in range(calls):
                answered[sts.get_caller_identity()["ResponseMetadata"]["RequestId"]] += 1

        threads = [threading.Thread(target=burst, args=(sts, 1000 // 16 + (n < 1000 % 16)))
                   for n, sts in enumerate(clients)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        self.assertEqual(sum(answered.values()), 1000)
        ended = time.monotonic()
        backlog = None
        while time.monotonic() < ended + 3:
            backlog = self.status(server)["backlog"]
            if backlog == 0:
                break
            time.sleep(0.05)
        self.assertEqual(backlog, 0, self.status(server))
        delivered = self.delivered_calls(server, "GetCallerIdentity")
        self.assertEqual(set(delivered), set(answered))
        self.assertEqual(set(delivered.values()), {1})

    def test_after_a_sigkill_during_a_burst_every_acknowledged_call_is_in_the_group_once(self):
        server = self.serve()
        acknowledged, lock = [], threading.Condition()

        def calls():
            sts = server.client("sts", connect_timeout=2, read_timeout=30)
            while True:
                try:
                    reply = sts.get_caller_identity()
                except (botocore.exceptions.BotoCoreError, botocore.exceptions.ClientError):
                    return  # the server is gone
                with lock:
                    acknowledged.append(reply["ResponseMetadata"]["RequestId"])
                    lock.notify_all()

        threads = [threading.Thread(target=calls) for _ in range(16)]
        for thread in threads:
            thread.start()
        # Past a second of calls, so that deliveries are under way when the kill comes.
        with lock:
            self.assertTrue(lock.wait_for(lambda: len(acknowledged) >= 600, timeout=120))
        server.process.kill()
        server.process.wait()
        for thread in threads:
            thread.join(60)
        with lock:
            acknowledged = set(acknowledged)
        server.start()
        started = time.monotonic()
        delivered = collections.Counter()
        while time.monotonic() < started + 20:
            delivered = self.delivered_calls(server, "GetCallerIdentity")
            if acknowledged <= set(delivered):
                break
            time.sleep(0.2)
        self.assertEqual(acknowledged - set(delivered), set(), server.output())
        self.assertEqual(set(delivered.values()), {1})

    def test_the_shipped_configuration_delivers_to_cloudwatch_logs_alone(self):
        server = self.serve()
        server.client("sqs").create_queue(QueueName="q")
        self.assertEqual(server.stop(), 0, server.output())
        records = self.audit_records(server)
        self.assertEqual(len(records), 2)
        self.assertTrue(all([receipt["destination"] for receipt in record["receipts"]] ==
                            ["cloudwatch"] for record in records), records)


if __name__ == "__main__":
    unittest.main()
