"""No SNS subscriber stalls anyone else: a publication whose filter policies are costly to test
holds up no other publication, and HTTP receivers that never answer hold up no queue delivery;
such receivers are tried one attempt at a time until they answer, and nothing meant for them is
lost."""

import json
import socket
import threading
import time
import unittest

import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, Server

REGION = REGIONS[0]
# What an unrelated Publish may take while the costly one runs, and what a queue delivery may.
PUBLISH_LATENCY = 0.5
QUEUE_LATENCY = 2.0


def at_the_limit(length):
    """A `length`-character wildcard pattern as costly as a policy may hold: between two "*",
    99 runs of 1,000 "a" joined by "?", each a pass over the text."""
    middle = "?".join(["a" * 1000] * 99)
    return "a" * (length - len(middle) - 2) + "*" + middle + "*"


class SilentListener:
    """An HTTP listener on 127.0.0.1 that accepts every connection and answers nothing until
    `answer` is called; from then on it answers each request 200 and keeps its body. Counts the
    connections open at each moment."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(512)
        self.lock = threading.Lock()
        self.open = 0
        self.answering = False
        self.bodies = []
        self.closing = False
        self.connections = []
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.socket.getsockname()[1]}{path}"

    def answer(self):
        with self.lock:
            self.answering = True

    def open_now(self):
        with self.lock:
            return self.open

    def close(self):
        self.closing = True
        self.socket.close()
        with self.lock:
            for connection in self.connections:
                try:
                    connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def _accept(self):
        while not self.closing:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            with self.lock:
                self.open += 1
                self.connections.append(connection)
                answering = self.answering
            threading.Thread(target=self._serve, args=(connection, answering),
                             daemon=True).start()

    def _serve(self, connection, answering):
        received = b""
        try:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                received += chunk
                head, _, body = received.partition(b"\r\n\r\n")
                if not answering or not _:
                    continue
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                if len(body) >= length:
                    with self.lock:
                        self.bodies.append(body[:length].decode())
                    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"
                                       b"Connection: close\r\n\r\n")
                    break
        except OSError:
            pass
        finally:
            connection.close()
            with self.lock:
                self.open -= 1


class SnsIsolationTest(unittest.TestCase):
    def setUp(self):
        self.server = Server().start()
        self.addCleanup(self.server.close)
        self.sns = self.server.client("sns")
        self.sqs = self.server.client("sqs")

    def queue(self, name):
        url = self.sqs.create_queue(QueueName=name)["QueueUrl"]
        return url, f"arn:aws:sqs:{REGION}:{ACCOUNT_ID}:{name}"

    def timed_publish(self, topic, message):
        started = time.monotonic()
        self.sns.publish(TopicArn=topic, Message=message)
        return time.monotonic() - started

    def receive_one(self, url, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self.sqs.receive_message(QueueUrl=url, WaitTimeSeconds=1).get("Messages", [])
            if got:
                self.sqs.delete_message(QueueUrl=url, ReceiptHandle=got[0]["ReceiptHandle"])
                return got[0]["Body"]
        return None

    def test_a_costly_filter_policy_holds_up_no_other_publication(self):
        sns = self.sns
        topic = sns.create_topic(Name="costly")["TopicArn"]
        other = sns.create_topic(Name="other")["TopicArn"]
        pattern = at_the_limit(100_000)
        policy = json.dumps({"blob": [{"wildcard": pattern}]})
        # Subscriptions whose patterns every message is tested against, each as costly as
        # allowed.
        queues = [self.queue(f"costly{number}") for number in range(12)]
        for _, arn in queues:
            sns.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=arn,
                          Attributes={"FilterPolicy": policy, "RawMessageDelivery": "true"})
        # One more "?" between the "*" passes the limit.
        code, message = refusal(lambda: sns.subscribe(
            TopicArn=topic, Protocol="sqs", Endpoint=self.queue("refused")[1],
            Attributes={"FilterPolicy": json.dumps({"blob": [{"wildcard": pattern + "a?a*"}]})}))
        self.assertEqual((code, message), ("InvalidParameter", "Filter policy is too complex"))

        blob = {"blob": {"DataType": "String", "StringValue": "a" * 200_000}}
        durations, running = [], threading.Event()

        def costly():
            publisher = self.server.client("sns")
            for number in range(3):
                running.set()
                started = time.monotonic()
                publisher.publish(TopicArn=topic, Message=f"m{number}", MessageAttributes=blob)
                durations.append(time.monotonic() - started)

        worker = threading.Thread(target=costly)
        worker.start()
        running.wait(10)
        latencies = []
        while worker.is_alive() and len(latencies) < 400:
            latencies.append(self.timed_publish(other, "unrelated"))
            time.sleep(0.02)
        worker.join(50)
        self.assertFalse(worker.is_alive())
        self.assertEqual(len(durations), 3)
        self.assertGreater(len(latencies), 5, durations)
        # Matched under the state lock, an unrelated Publish would wait out the costly one
        # (about a second each) most of the time; waiting for every record staged before it, it
        # would wait for the durable flush of each costly publication's record (twelve deliveries
        # of 200 KB), which on a disk shared with a parallel test run can take most of a second.
        # It waits only for the records behind its own topic, and for the state's lock only
        # while the costly publication's record (2.4 MB of text) is measured and written, each
        # in one pass, straight from its deliveries.
        ordered = sorted(latencies)
        self.assertLess(ordered[len(ordered) // 2], 0.1, (latencies, durations))
        self.assertLess(max(latencies), PUBLISH_LATENCY, (latencies, durations))

        # The policies were tested all the same: a text without a run of 1,000 "a" is missed.
        sns.publish(TopicArn=topic, Message="missed", MessageAttributes={
            "blob": {"DataType": "String", "StringValue": ("a" * 998 + "b") * 200}})
        sns.publish(TopicArn=topic, Message="last", MessageAttributes=blob)
        for url, _ in queues:
            bodies = []
            while "last" not in bodies and len(bodies) < 5:
                bodies.append(self.receive_one(url))
            self.assertEqual(sorted(bodies), ["last", "m0", "m1", "m2"])

    def test_receivers_that_never_answer_hold_up_no_queue_delivery(self):
        sns = self.sns
        hooks = sns.create_topic(Name="hooks")["TopicArn"]
        orders = sns.create_topic(Name="orders")["TopicArn"]
        url, arn = self.queue("orders")
        sns.subscribe(TopicArn=orders, Protocol="sqs", Endpoint=arn,
                      Attributes={"RawMessageDelivery": "true"})
        listener = SilentListener()
        self.addCleanup(listener.close)
        # Each subscription sends its confirmation, which the listener never answers.
        for number in range(96):
            sns.subscribe(TopicArn=hooks, Protocol="http", Endpoint=listener.url(f"/h{number}"),
                          Attributes={"LocalUnsignedDelivery": "true"})
        subscribed = time.monotonic()

        def queue_latency(message):
            started = time.monotonic()
            sns.publish(TopicArn=orders, Message=message)
            self.assertEqual(self.receive_one(url), message)
            return time.monotonic() - started

        # While the first attempts hang, and while the later ones are put off.
        self.assertLess(queue_latency("first"), QUEUE_LATENCY)
        time.sleep(max(0.0, subscribed + 5.5 - time.monotonic()))
        self.assertLess(queue_latency("second"), QUEUE_LATENCY)

        # Once the first attempts have timed out, one attempt at a time reaches the listener.
        time.sleep(max(0.0, subscribed + 7.0 - time.monotonic()))
        peak = 0
        while time.monotonic() < subscribed + 10.0:
            peak = max(peak, listener.open_now())
            time.sleep(0.05)
        self.assertLessEqual(peak, 1)

        # When it answers, every confirmation arrives.
        listener.answer()
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline:
            with listener.lock:
                arrived = {json.loads(body)["Token"] for body in listener.bodies}
            if len(arrived) >= 96:
                break
            time.sleep(0.2)
        self.assertEqual(len(arrived), 96)


def refusal(call):
    try:
        call()
    except botocore.exceptions.ClientError as error:
        return error.response["Error"]["Code"], error.response["Error"]["Message"]
    raise AssertionError("the call succeeded")


if __name__ == "__main__":
    unittest.main()
