"""SQS messages end to end: the message scenario through boto3 1.43 and the AWS CLI v1 (JSON
protocol) and through Debian's python3-boto3 1.26 and AWS CLI 2.9 (Query protocol); long polls
that wake on a send, keep the health route answering and are bounded to half the connections;
bad input refused exactly with the queue unchanged; acknowledged sends and deletes surviving
SIGKILL."""

import os
import subprocess
import threading
import time
import unittest
from contextlib import closing

import botocore.exceptions

from harness import REGIONS, Server, start_on_free_port
from sqs_message_scenario import MessageScenario
from test_sqs_queues import SYSTEM_CLI, SYSTEM_PYTHON, path_cli

HERE = os.path.dirname(os.path.abspath(__file__))


def fixed_port_server(**settings):
    """Queue URLs carry the configured port, so these servers listen on a chosen one."""
    return start_on_free_port(lambda port: Server(port=port, **settings))


class SqsMessageScenarioTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = fixed_port_server()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_json_clients(self):
        MessageScenario(self.server.endpoint, self.server.access_key, self.server.secret_key,
                        REGIONS[0], path_cli()).run()

    def test_query_clients(self):
        self.assertTrue(os.access(SYSTEM_CLI, os.X_OK), "scripts/bootstrap installs awscli")
        done = subprocess.run(
            [SYSTEM_PYTHON, os.path.join(HERE, "sqs_message_scenario.py"), self.server.endpoint,
             self.server.access_key, self.server.secret_key, REGIONS[1], SYSTEM_CLI],
            capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("boto3 1.26", done.stdout)

    def test_bad_input_is_refused_exactly_and_changes_nothing(self):
        sqs = self.server.client("sqs")
        url = sqs.create_queue(QueueName="refusals")["QueueUrl"]
        fifo = sqs.create_queue(QueueName="refusals.fifo",
                                Attributes={"FifoQueue": "true"})["QueueUrl"]
        sqs.send_message(QueueUrl=url, MessageBody="kept")
        string = {"DataType": "String", "StringValue": "v"}
        cases = [
            (dict(QueueUrl=url, MessageBody="\ufffe"), "InvalidMessageContents"),
            (dict(QueueUrl=url, MessageBody="a\u000bb"), "InvalidMessageContents"),
            (dict(QueueUrl=url, MessageBody="x",
                  MessageAttributes={f"a{i}": string for i in range(11)}),
             "At most 10 attributes are allowed"),
            (dict(QueueUrl=url, MessageBody="x", MessageAttributes={"AWS.x": string}),
             "Invalid message attribute name"),
            (dict(QueueUrl=url, MessageBody="x", MessageAttributes={"a..b": string}),
             "Invalid message attribute name"),
            (dict(QueueUrl=url, MessageBody="x", MessageAttributes={
                "n": {"DataType": "Number", "StringValue": "abc"}}), "Invalid Number attribute"),
            (dict(QueueUrl=url, MessageBody="x", MessageAttributes={
                "n": {"DataType": "Number", "StringValue": "1" * 39}}),
             "Invalid Number attribute"),
            (dict(QueueUrl=fifo, MessageBody="x", MessageGroupId="g",
                  MessageDeduplicationId="d", DelaySeconds=0),
             "Per-message delay is not allowed for FIFO queues"),
            (dict(QueueUrl=fifo, MessageBody="x", MessageDeduplicationId="d"),
             "The request must contain the parameter MessageGroupId"),
        ]
        for arguments, expected in cases:
            with self.assertRaises(botocore.exceptions.ClientError) as caught:
                sqs.send_message(**arguments)
            error = caught.exception.response["Error"]
            self.assertIn(expected, error["Code"] + ": " + error["Message"], arguments)
        handle = sqs.receive_message(QueueUrl=url)["Messages"][0]["ReceiptHandle"]
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            sqs.change_message_visibility(QueueUrl=url, ReceiptHandle=handle,
                                          VisibilityTimeout=43201)
        self.assertIn("Expected 0..43200", str(caught.exception))
        for entries, expected in (
                ([{"Id": "a.b", "MessageBody": "x"}], "InvalidBatchEntryId"),
                ([{"Id": f"e{i}", "MessageBody": "x" * 104858} for i in range(10)],
                 "BatchRequestTooLong")):
            with self.assertRaises(botocore.exceptions.ClientError) as caught:
                sqs.send_message_batch(QueueUrl=url, Entries=entries)
            self.assertIn(expected, caught.exception.response["Error"]["Code"])
        counts = sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["All"])["Attributes"]
        self.assertEqual((counts["ApproximateNumberOfMessages"],
                          counts["ApproximateNumberOfMessagesNotVisible"]), ("0", "1"))
        counts = sqs.get_queue_attributes(QueueUrl=fifo, AttributeNames=["All"])["Attributes"]
        self.assertEqual(counts["ApproximateNumberOfMessages"], "0")


class SqsLongPollTest(unittest.TestCase):
    POLLERS = 600
    QUEUES = 60

    def test_idle_long_polls_leave_the_server_answering(self):
        server = fixed_port_server()
        with closing(server):
            sqs = server.client("sqs", max_pool_connections=self.POLLERS, read_timeout=60)
            urls = [sqs.create_queue(QueueName=f"idle-{n}")["QueueUrl"]
                    for n in range(self.QUEUES)]
            results, lock = [], threading.Lock()

            def poll(url):
                started = time.monotonic()
                got = sqs.receive_message(QueueUrl=url, WaitTimeSeconds=20)
                with lock:
                    results.append((url, time.monotonic() - started, got.get("Messages", [])))

            threads = [threading.Thread(target=poll, args=(urls[n % self.QUEUES],))
                       for n in range(self.POLLERS)]
            for thread in threads:
                thread.start()
            time.sleep(3)
            for _ in range(5):
                started = time.monotonic()
                status, _, _ = server.request("GET", "/_quoravin/health", timeout=5)
                self.assertEqual(status, 200)
                self.assertLess(time.monotonic() - started, 1.0)
            sent_at = time.monotonic()
            sqs.send_message(QueueUrl=urls[0], MessageBody="wake")
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                with lock:
                    woken = [r for r in results if r[2]]
                if woken:
                    break
                time.sleep(0.01)
            self.assertEqual(len(woken), 1, "one poller of the queue gets the message")
            self.assertEqual(woken[0][0], urls[0])
            # Woken by the message, long before the wait's 20 s.
            self.assertLess(time.monotonic() - sent_at, 5.0)
            for thread in threads:
                thread.join(timeout=60)
            self.assertEqual(len(results), self.POLLERS)
            empty = [r for r in results if not r[2]]
            self.assertEqual(len(empty), self.POLLERS - 1)
            self.assertGreaterEqual(min(r[1] for r in empty), 19.9)

    def test_waits_beyond_half_the_connections_answer_at_once(self):
        server = fixed_port_server(env={"QUORAVIN_HTTP_MAX_CONNECTIONS": "8"})
        with closing(server):
            sqs = server.client("sqs", max_pool_connections=8)
            url = sqs.create_queue(QueueName="bounded")["QueueUrl"]
            threads = [threading.Thread(target=sqs.receive_message,
                                        kwargs=dict(QueueUrl=url, WaitTimeSeconds=5))
                       for _ in range(4)]
            for thread in threads:
                thread.start()
            time.sleep(1)
            started = time.monotonic()
            self.assertNotIn("Messages", sqs.receive_message(QueueUrl=url, WaitTimeSeconds=5))
            self.assertLess(time.monotonic() - started, 2.5)  # at once, not after the 5 s wait
            for thread in threads:
                thread.join(timeout=30)

    def test_a_stop_ends_waiting_receives(self):
        server = fixed_port_server()
        try:
            sqs = server.client("sqs")
            url = sqs.create_queue(QueueName="stopping")["QueueUrl"]
            poller = threading.Thread(target=lambda: sqs.receive_message(QueueUrl=url,
                                                                           WaitTimeSeconds=20))
            poller.start()
            time.sleep(1)
            started = time.monotonic()
            self.assertEqual(server.stop(timeout=15), 0)
            self.assertLess(time.monotonic() - started, 10)
            poller.join(timeout=30)
        finally:
            server.close()


class SqsMessageKillTest(unittest.TestCase):
    SENDERS = 8
    ROUNDS = 5
    KILL_AFTER = 200

    def test_acknowledged_sends_and_deletes_survive_sigkill(self):
        server = fixed_port_server()
        try:
            sqs = server.client("sqs")
            url = sqs.create_queue(QueueName="durable")["QueueUrl"]
            acknowledged, deleted = set(), set()
            for round_number in range(self.ROUNDS):
                lock = threading.Condition()
                stop = threading.Event()
                fresh = []

                def sender(number):
                    client = server.client("sqs", connect_timeout=2, read_timeout=30)
                    index = 0
                    while not stop.is_set():
                        try:
                            sent = client.send_message(
                                QueueUrl=url, MessageBody=f"r{round_number}-s{number}-{index}")
                        except (botocore.exceptions.BotoCoreError,
                                botocore.exceptions.ClientError):
                            return
                        index += 1
                        with lock:
                            fresh.append(sent["MessageId"])
                            lock.notify_all()

                threads = [threading.Thread(target=sender, args=(n,))
                           for n in range(self.SENDERS)]
                for thread in threads:
                    thread.start()
                with lock:
                    self.assertTrue(lock.wait_for(lambda: len(fresh) >= self.KILL_AFTER,
                                                  timeout=120))
                server.process.kill()
                server.process.wait()
                stop.set()
                for thread in threads:
                    thread.join(timeout=60)
                acknowledged.update(fresh)
                server.start()
                sqs = server.client("sqs")
                # Delete a few, acknowledged; they must stay deleted over the next kills.
                got = sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                          VisibilityTimeout=0)
                for message in got.get("Messages", []):
                    sqs.delete_message(QueueUrl=url, ReceiptHandle=message["ReceiptHandle"])
                    deleted.add(message["MessageId"])
            found = set()
            while True:
                got = sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                          VisibilityTimeout=600).get("Messages", [])
                if not got:
                    break
                found.update(m["MessageId"] for m in got)
            self.assertEqual(sorted(acknowledged - deleted - found), [],
                             f"{len(acknowledged)} acknowledged")
            self.assertEqual(sorted(deleted & found), [])
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
