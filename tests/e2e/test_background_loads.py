"""Stored state that loads after the server answers: a server killed with SIGKILL over an IAM
user, an SQS queue, an S3 bucket and the audit records of the calls that made them, and the start
that follows answers its health route before any load has ended (the loads are held back by a
test setting); a call to a loading service sent meanwhile (every signed call waits for IAM, which
authenticates it) waits for its load and sees everything that was stored, never the empty state
before it."""

import concurrent.futures
import time
import unittest

from harness import ACCOUNT_ID, Server, lookup_events

# Long enough that the start surely answers before the loads begin, on a loaded machine too.
PAUSE_MS = 8000
MESSAGES = 40
OBJECTS = 40


class BackgroundLoadTest(unittest.TestCase):
    def test_calls_sent_during_the_loads_wait_and_see_the_whole_state(self):
        server = Server()
        self.addCleanup(server.close)
        server.start()
        server.client("iam").create_user(UserName="kept")
        sqs = server.client("sqs")
        url = sqs.create_queue(QueueName="kept")["QueueUrl"]
        for batch in range(MESSAGES // 10):
            sqs.send_message_batch(QueueUrl=url, Entries=[
                {"Id": str(n), "MessageBody": f"message {batch}-{n}"} for n in range(10)])
        s3 = server.client("s3")
        s3.create_bucket(Bucket="kept")
        for n in range(OBJECTS):
            s3.put_object(Bucket="kept", Key=f"k{n:03}", Body=f"body {n}".encode())
        server.process.kill()
        server.process.wait()
        earlier = len(server.output())

        server.env["QUORAVIN_LOAD_PAUSE_MS"] = str(PAUSE_MS)
        # The lines that say a load ended are debug lines.
        server.env["SPDLOG_LEVEL"] = "debug"
        spawned = time.monotonic()
        server.start()
        loaded = {"IAM": "IAM state loaded in ", "SQS": "SQS state loaded in ",
                  "S3": "S3 state loaded in ", "Audit": "Audit journal state loaded in "}

        def ended():
            said = server.output()[earlier:]
            return {name for name, line in loaded.items() if line in said}

        # The health route answered (start returned).
        self.assertEqual(ended(), set(), "a load ended before the server answered")

        sqs, s3 = server.client("sqs"), server.client("s3")
        iam, cloudtrail = server.client("iam"), server.client("cloudtrail")
        cases = [
            ("IAM", lambda: iam.get_user(UserName="kept")["User"]["Arn"],
             f"arn:aws:iam::{ACCOUNT_ID}:user/kept"),
            ("SQS", lambda: int(sqs.get_queue_attributes(
                QueueUrl=url, AttributeNames=["ApproximateNumberOfMessages"])
                ["Attributes"]["ApproximateNumberOfMessages"]), MESSAGES),
            ("S3", lambda: [entry["Key"] for entry in
                            s3.list_objects_v2(Bucket="kept").get("Contents", [])],
             [f"k{n:03}" for n in range(OBJECTS)]),
            ("Audit", lambda: len(lookup_events(cloudtrail, "CreateQueue")), 1),
        ]

        def answered(call):
            result = call()
            return result, time.monotonic() - spawned

        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            futures = {name: pool.submit(answered, call) for name, call, _ in cases}
            replies = {name: future.result(timeout=55) for name, future in futures.items()}
        for name, _, expected in cases:
            with self.subTest(name):
                result, after = replies[name]
                # Everything stored, where the state before the load holds no queue or bucket.
                self.assertEqual(result, expected)
                # The call was held until the load, which began no sooner than the pause.
                self.assertGreaterEqual(after, PAUSE_MS / 1000)
        # Each load logs its line before it lets the calls through, but the server's output
        # reaches the harness through a pipe that a loaded machine can read a little later.
        deadline = time.monotonic() + 15
        while ended() != set(loaded) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(ended(), set(loaded), server.output()[earlier:])

        # Both states are whole afterwards too: the messages come back and the objects read.
        received = set()
        for _ in range(MESSAGES):
            got = sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                      VisibilityTimeout=600).get("Messages", [])
            if not got:
                break
            received.update(message["Body"] for message in got)
        self.assertEqual(received, {f"message {b}-{n}" for b in range(MESSAGES // 10)
                                    for n in range(10)})
        self.assertEqual(s3.get_object(Bucket="kept", Key="k007")["Body"].read(), b"body 7")


if __name__ == "__main__":
    unittest.main()
