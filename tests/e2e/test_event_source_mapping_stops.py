"""Event source mappings across stops of the server, with the stand-in `docker`: a SIGKILL while a
mapping drains 200 messages loses none (each was handled or is still receivable after the
restart), and a SIGTERM while a handler runs ends within the drain grace, the running
invocation abandoned and its message received again once its visibility timeout runs out.
Mappings live in memory: after a restart they are gone and the queues keep their messages.

The message whose invocation was abandoned reappears only after the visibility timeout of its
pass, 30 s at least, which is what this test waits for (both stops share that one wait).
"""

import shutil
import tempfile
import time
import unittest

from harness import Server
from test_event_source_mappings import Function, wait_for
from test_lambda_invoke import CONFIG, RUNTIMES, STANDIN, Engine

# The server's drain grace, within which a stop ends.
DRAIN_GRACE = 3.0


class MappingStopsTest(unittest.TestCase):
    def setUp(self):
        self.engine = Engine()
        self.addCleanup(self.engine.close)
        self.work = tempfile.mkdtemp(prefix="mapping-stops-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.server = Server(config={"docker_binary": STANDIN, "lambda": {"runtimes": RUNTIMES}},
                             env={"DOCKER_STANDIN_STATE": self.engine.state})
        self.addCleanup(self.server.close)
        self.server.start()

    def clients(self):
        return self.server.client("lambda", **CONFIG), self.server.client("sqs")

    def test_a_kill_loses_no_message_and_a_stop_abandons_the_running_invocation(self):
        lam, sqs = self.clients()
        drained_url = sqs.create_queue(QueueName="drained")["QueueUrl"]
        drained_arn = sqs.get_queue_attributes(QueueUrl=drained_url, AttributeNames=["QueueArn"])[
            "Attributes"]["QueueArn"]
        drain = Function(lam, self.work, "drain")
        sent = [f"body {n}" for n in range(200)]
        for start in range(0, 200, 10):
            sqs.send_message_batch(QueueUrl=drained_url, Entries=[
                {"Id": str(n), "MessageBody": body} for n, body in enumerate(sent[start:start + 10])])
        lam.create_event_source_mapping(FunctionName="drain", EventSourceArn=drained_arn)
        self.assertTrue(wait_for(lambda: len(drain.bodies()) >= 50), len(drain.bodies()))
        self.server.process.kill()
        self.server.process.wait()
        self.assertLess(len(drain.bodies()), 200, "the kill came after the drain: nothing proven")

        self.server.start()
        lam, sqs = self.clients()
        self.assertEqual(lam.list_event_source_mappings()["EventSourceMappings"], [])
        slow_url = sqs.create_queue(QueueName="slow")["QueueUrl"]
        slow_arn = sqs.get_queue_attributes(QueueUrl=slow_url, AttributeNames=["QueueArn"])[
            "Attributes"]["QueueArn"]
        slow = Function(lam, self.work, "slow", timeout=5, script={"sleep": 10})
        lam.create_event_source_mapping(FunctionName="slow", EventSourceArn=slow_arn)
        sqs.send_message(QueueUrl=slow_url, MessageBody="abandoned")
        self.assertTrue(wait_for(lambda: slow.bodies() == ["abandoned"]))
        asked = time.monotonic()
        self.assertEqual(self.server.stop(), 0, self.server.output())
        # A stop that waited for the invocation would take until its 5 s time-out.
        self.assertLess(time.monotonic() - asked, DRAIN_GRACE + 1.0)

        self.server.start()
        lam, sqs = self.clients()
        self.assertEqual(lam.list_event_source_mappings()["EventSourceMappings"], [])
        # Not deleted, and hidden until the visibility timeout of its pass runs out.
        attributes = sqs.get_queue_attributes(QueueUrl=slow_url, AttributeNames=[
            "ApproximateNumberOfMessages", "ApproximateNumberOfMessagesNotVisible"])["Attributes"]
        self.assertEqual((attributes["ApproximateNumberOfMessages"],
                          attributes["ApproximateNumberOfMessagesNotVisible"]), ("0", "1"))
        received = {}
        deadline = time.monotonic() + 120

        def collect(url):
            for message in sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10, WaitTimeSeconds=1,
                                               AttributeNames=["ApproximateReceiveCount"]).get("Messages", []):
                received.setdefault(url, []).append(message)
                sqs.delete_message(QueueUrl=url, ReceiptHandle=message["ReceiptHandle"])

        handled = set(drain.bodies())
        while time.monotonic() < deadline:
            collect(drained_url)
            collect(slow_url)
            bodies = {m["Body"] for m in received.get(drained_url, [])}
            if handled | bodies == set(sent) and received.get(slow_url):
                break
        bodies = {m["Body"] for m in received.get(drained_url, [])}
        self.assertEqual(sorted(set(sent) - (handled | bodies)), [])
        [again] = received.get(slow_url, [None])
        self.assertIsNotNone(again, "the abandoned message did not come back")
        self.assertEqual((again["Body"], again["Attributes"]["ApproximateReceiveCount"]),
                         ("abandoned", "2"))
        self.assertEqual(slow.bodies(), ["abandoned"])


if __name__ == "__main__":
    unittest.main()
