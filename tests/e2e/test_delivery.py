"""The delivery loop in the running server: every second it attempts the audit records' deliveries
and writes the outcome to the journal. With `cloudwatch_delivery` on, each audit record becomes
one event of the account's audit log group, readable with the Logs API."""

import glob
import json
import os
import struct
import time
import unittest

from harness import ACCOUNT_ID, Server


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
            if len(body) < length:
                break  # a frame still being written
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

    def test_audit_records_reach_their_log_group_once(self):
        server = self.serve({"cloudwatch_delivery": True})
        server.client("sqs").create_queue(QueueName="q")
        logs = server.client("logs")
        group = "/oak-lane/audit/" + ACCOUNT_ID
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

    def test_the_shipped_configuration_delivers_nowhere(self):
        server = self.serve()
        # The stop makes a last delivery pass, so at least one pass has looked at the records.
        self.assertEqual(server.stop(), 0, server.output())
        records = self.audit_records(server)
        self.assertTrue(records)
        self.assertTrue(all(record["receipts"] == [] for record in records), records)
        self.assertFalse([f for f in frames(server) if f["frame"] == "Receipt"])


if __name__ == "__main__":
    unittest.main()
