"""The delivery loop in the running server: every second it attempts the audit records' deliveries
and writes the outcome to the journal. No sink is registered yet, so a delivery to CloudWatch Logs
fails as "SinkUnavailable" and waits for its retry; the shipped configuration asks for none."""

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

    def test_an_unavailable_sink_is_retried_later(self):
        server = self.serve({"cloudwatch_delivery": True})
        deadline = time.monotonic() + 60  # the first pass comes within a second
        receipts = []
        while not receipts and time.monotonic() < deadline:
            receipts = [f["receipt"] for f in frames(server) if f["frame"] == "Receipt"]
            time.sleep(0.1)
        self.assertTrue(receipts, server.output())
        receipt = receipts[0]
        self.assertEqual(receipt["destination"], "cloudwatch")
        self.assertEqual(receipt["attempts"], 1)
        self.assertEqual(receipt["last_error"], "SinkUnavailable")
        self.assertFalse(receipt["delivered"])
        self.assertFalse(receipt["dead_letter"])
        created = self.audit_records(server)[0]["created_ms"]
        self.assertGreaterEqual(receipt["next_attempt_ms"], created + 2000)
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
