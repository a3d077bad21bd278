"""SQS message move tasks end to end with boto3 1.43 and the AWS CLI v1: messages redriven into a
dead-letter queue go back to their source at the task's rate, or to a chosen queue; a second
start and cancels answer exactly; a task interrupted by SIGKILL goes on after the restart and
leaves every message in exactly one queue."""

import json
import os
import time
import unittest

import botocore.exceptions

from harness import REGIONS
from test_sqs_queues import fixed_port_server, path_cli
import warm_cli


def redriven(sqs, prefix, count):
    """A source queue redriving after one receive into its dead-letter queue, holding `count`
    messages with the bodies "<prefix>-<n>"; returns (source url, dlq url, dlq arn)."""
    dlq = sqs.create_queue(QueueName=prefix + "-dlq")["QueueUrl"]
    dlq_arn = sqs.get_queue_attributes(QueueUrl=dlq, AttributeNames=["QueueArn"])[
        "Attributes"]["QueueArn"]
    source = sqs.create_queue(QueueName=prefix, Attributes={
        "RedrivePolicy": json.dumps({"deadLetterTargetArn": dlq_arn, "maxReceiveCount": 1}),
        "VisibilityTimeout": "1"})["QueueUrl"]
    for start in range(0, count, 10):
        sqs.send_message_batch(QueueUrl=source, Entries=[
            {"Id": str(n), "MessageBody": f"{prefix}-{n}"}
            for n in range(start, min(count, start + 10))])
    while sqs.receive_message(QueueUrl=source, MaxNumberOfMessages=10).get("Messages"):
        pass
    time.sleep(1.1)
    # The next receive finds them worn out and moves them to the dead-letter queue.
    assert not sqs.receive_message(QueueUrl=source).get("Messages")
    return source, dlq, dlq_arn


def drain(sqs, url):
    """Every message of the queue, received once with a long visibility timeout."""
    out = []
    while True:
        got = sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10, VisibilityTimeout=600,
                                  AttributeNames=["All"]).get("Messages", [])
        if not got:
            return out
        out.extend(got)


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return predicate()


class SqsMoveTaskTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = fixed_port_server()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def error_of(self, call, **kwargs):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call(**kwargs)
        error = caught.exception.response["Error"]
        return error["Code"], error["Message"]

    def test_messages_go_back_to_their_source_at_the_rate(self):
        sqs = self.server.client("sqs")
        source, dlq, dlq_arn = redriven(sqs, "orders", 30)
        handle = sqs.start_message_move_task(SourceArn=dlq_arn,
                                             MaxNumberOfMessagesPerSecond=10)["TaskHandle"]
        listed = sqs.list_message_move_tasks(SourceArn=dlq_arn)["Results"]
        self.assertEqual(len(listed), 1)
        self.assertEqual(listed[0]["Status"], "RUNNING")
        self.assertEqual(listed[0]["ApproximateNumberOfMessagesToMove"], 30)
        self.assertEqual(listed[0]["TaskHandle"], handle)
        code, message = self.error_of(sqs.start_message_move_task, SourceArn=dlq_arn)
        self.assertIn("UnsupportedOperation", code)
        self.assertEqual(message, "A move task is already running for this source")

        def completed():
            task = sqs.list_message_move_tasks(SourceArn=dlq_arn)["Results"][0]
            return task if task["Status"] == "COMPLETED" else None

        done = wait_for(completed, 6)
        self.assertTrue(done, "the task completes within about 4 s at 10 per second")
        self.assertEqual(done["ApproximateNumberOfMessagesMoved"], 30)
        self.assertNotIn("TaskHandle", done)
        moved = drain(sqs, source)
        self.assertEqual(sorted(m["Body"] for m in moved),
                         sorted(f"orders-{n}" for n in range(30)))
        self.assertTrue(all(m["Attributes"]["ApproximateReceiveCount"] == "1" for m in moved))
        self.assertEqual(drain(sqs, dlq), [])
        code, message = self.error_of(sqs.cancel_message_move_task, TaskHandle=handle)
        self.assertIn("UnsupportedOperation", code)
        self.assertEqual(message, "Only a running move task can be cancelled")

    def test_a_running_task_is_cancelled_with_its_count(self):
        sqs = self.server.client("sqs")
        _, dlq, dlq_arn = redriven(sqs, "slow", 5)
        handle = sqs.start_message_move_task(SourceArn=dlq_arn,
                                             MaxNumberOfMessagesPerSecond=1)["TaskHandle"]
        reply = sqs.cancel_message_move_task(TaskHandle=handle)
        self.assertLessEqual(reply["ApproximateNumberOfMessagesMoved"], 1)
        self.assertEqual(sqs.list_message_move_tasks(SourceArn=dlq_arn)["Results"][0]["Status"],
                         "CANCELLED")
        other = self.server.client("sqs", region=REGIONS[1])
        code, message = self.error_of(other.cancel_message_move_task, TaskHandle=handle)
        self.assertIn("ResourceNotFound", code)
        self.assertEqual(message, "Move task does not exist")

    def test_the_cli_moves_to_a_chosen_queue(self):
        sqs = self.server.client("sqs")
        _, dlq, dlq_arn = redriven(sqs, "billing", 4)
        target = sqs.create_queue(QueueName="billing-replay")["QueueUrl"]
        target_arn = sqs.get_queue_attributes(QueueUrl=target, AttributeNames=["QueueArn"])[
            "Attributes"]["QueueArn"]
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=REGIONS[0])
        cli = [path_cli(), "--endpoint-url", self.server.endpoint, "sqs"]
        # The queue's own URL names the same queue (the CLI would fetch a URL argument).
        code, message = self.error_of(sqs.start_message_move_task, SourceArn=dlq_arn,
                                      DestinationArn=dlq)
        self.assertIn("InvalidParameterValue", code)
        self.assertEqual(message, "Destination must be different and have the same queue type")
        started = warm_cli.run(cli + ["start-message-move-task", "--source-arn", dlq_arn,
                                      "--destination-arn", target_arn],
                               capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(started.returncode, 0, started.stderr)
        self.assertIn("TaskHandle", json.loads(started.stdout))
        moved = wait_for(lambda: len(drain(sqs, target)) or None, 5)
        self.assertEqual(moved, 4)
        self.assertEqual(drain(sqs, dlq), [])


class SqsMoveTaskKillTest(unittest.TestCase):
    def test_a_task_goes_on_after_sigkill_and_loses_nothing(self):
        server = fixed_port_server()
        try:
            sqs = server.client("sqs")
            count = 200
            source, dlq, dlq_arn = redriven(sqs, "killed", count)
            sqs.start_message_move_task(SourceArn=dlq_arn, MaxNumberOfMessagesPerSecond=60)
            time.sleep(1.5)
            server.process.kill()
            server.process.wait()
            server.start()
            sqs = server.client("sqs")
            listed = sqs.list_message_move_tasks(SourceArn=dlq_arn)["Results"][0]
            self.assertIn(listed["Status"], ("RUNNING", "COMPLETED"))
            done = wait_for(lambda: sqs.list_message_move_tasks(SourceArn=dlq_arn)["Results"][0][
                "Status"] == "COMPLETED", 10)
            self.assertTrue(done)
            bodies = [m["Body"] for m in drain(sqs, source)] + [m["Body"] for m in drain(sqs, dlq)]
            self.assertEqual(sorted(bodies), sorted(f"killed-{n}" for n in range(count)))
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
