"""What one narrow principal can hold in SQS and Step Functions, with boto3 under enforcement
"all". Each row of the fill table is an IAM user with only the rights she needs for one shared
store, filling it with several client threads as fast as she can for a bounded time; afterwards
the root's ordinary calls of that service are served and the server's memory has grown by less
than the bounds that store is configured with, plus a stated margin. Beside the table: a full
SQS catalog still serves every receive, deletion, purge and queue deletion, refusing only what
adds to it."""

import json
import threading
import time
import unittest

import botocore.config
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, ServerTestCase, assert_held, resident_bytes, session
from test_authorization import iam_settings

REGION = REGIONS[0]
MIB = 1 << 20
# The client threads of a fill, and what grows in the server beyond the bytes the bounds count
# (allocator slack, per-message and per-execution structures, request buffers).
THREADS = 8
MARGIN_MIB = 192
# One queue's messages, and the account's SQS catalog.
QUEUE_BYTES = 64 * MIB
CATALOG_BYTES = 256 * MIB
# Step Functions as these servers configure it: the executions running at once and what they may
# weigh, and what ended executions may keep.
RUNNING = 2000
RUNNING_BYTES = 256 * MIB
ENDED_BYTES = 256 * MIB
BIG = 255_000


def code_of(error):
    return error.response["Error"]["Code"]


class Fill:
    """Runs `attempt(client, size)` on THREADS threads, each with a client of its own: big ones
    for `big_seconds`, then small ones, for at most `seconds` in all or `most_calls` calls.
    Counts the calls served and refused, the bytes sent, and the refusals' codes."""

    def __init__(self, clients, attempt, big, small, big_seconds, seconds, most_calls):
        self.served = self.refused = self.sent = 0
        self.codes = set()
        lock = threading.Lock()
        begun = time.monotonic()
        calls = iter(range(most_calls))

        def run(client):
            while True:
                elapsed = time.monotonic() - begun
                with lock:
                    turn = next(calls, None)
                if turn is None or elapsed > seconds:
                    return
                size = big if elapsed < big_seconds else small
                try:
                    attempt(client, size)
                    outcome = None
                except botocore.exceptions.ClientError as error:
                    outcome = code_of(error)
                with lock:
                    if outcome is None:
                        self.served += 1
                        self.sent += size
                    else:
                        self.refused += 1
                        self.codes.add(outcome)

        threads = [threading.Thread(target=run, args=(client,)) for client in clients]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()


class NarrowPrincipals:
    """A server under "all" whose root makes IAM users with one inline policy each."""

    server_config = {"iam": iam_settings("all"),
                     "states": {"max_running_executions": RUNNING,
                                "max_running_execution_bytes": RUNNING_BYTES,
                                "max_ended_execution_bytes": ENDED_BYTES}}

    def narrow(self, name, actions, resource):
        iam = self.server.client("iam")
        iam.create_user(UserName=name)
        iam.put_user_policy(UserName=name, PolicyName="narrow", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": actions, "Resource": resource}]}))
        key = iam.create_access_key(UserName=name)["AccessKey"]
        return lambda service: session().client(
            service, region_name=REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1},
                                          max_pool_connections=THREADS))


class FillTest(NarrowPrincipals, ServerTestCase):

    def fill_queue(self):
        """mal, who may only create, look up and send to queues named "mal-*", fills hers;
        the root's own queue then works, the root drains hers, and only sends to it are
        refused. Answers the bytes the store may hold."""
        mal = self.narrow("mal", ["sqs:CreateQueue", "sqs:GetQueueUrl", "sqs:SendMessage"],
                          f"arn:aws:sqs:*:{ACCOUNT_ID}:mal-*")
        url = mal("sqs").create_queue(QueueName="mal-1")["QueueUrl"]
        fill = Fill([mal("sqs") for _ in range(THREADS)],
                    lambda client, size: client.send_message(QueueUrl=url,
                                                             MessageBody="m" * size),
                    big=256 * 1024 - 1, small=1024, big_seconds=8, seconds=10, most_calls=4000)
        sqs = self.server.client("sqs")
        own = sqs.create_queue(QueueName="root-own")["QueueUrl"]
        sqs.send_message(QueueUrl=own, MessageBody="ordinary")
        received = sqs.receive_message(QueueUrl=own)["Messages"]
        sqs.delete_message(QueueUrl=own, ReceiptHandle=received[0]["ReceiptHandle"])
        # A consumer of the full queue drains it; until it has, only sends to it are refused.
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            sqs.send_message(QueueUrl=url, MessageBody="m" * (256 * 1024 - 1))
        self.assertEqual(code_of(caught.exception), "OverLimit")
        taken = sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10)["Messages"]
        sqs.delete_message_batch(QueueUrl=url, Entries=[
            {"Id": str(n), "ReceiptHandle": m["ReceiptHandle"]} for n, m in enumerate(taken)])
        sqs.send_message(QueueUrl=url, MessageBody="room again")
        self.assertGreater(fill.refused, 0, "the queue never filled")
        self.assertEqual(fill.codes, {"OverLimit"})
        self.assertLessEqual(fill.sent, QUEUE_BYTES)
        return CATALOG_BYTES

    def fill_executions(self):
        """sally, who may only start executions of one machine that waits an hour, starts as
        many as she can, big inputs first; she is held to her share of the running bounds and
        the root's executions start and run beside hers. Answers the bytes the store may hold."""
        sfn = self.server.client("stepfunctions")
        role = f"arn:aws:iam::{ACCOUNT_ID}:role/sfn"
        hour = sfn.create_state_machine(
            name="hour", roleArn=role, definition=json.dumps(
                {"StartAt": "W", "States": {"W": {"Type": "Wait", "Seconds": 3600,
                                                  "End": True}}}))["stateMachineArn"]
        sally = self.narrow("sally", ["states:StartExecution"], hour)
        fill = Fill([sally("stepfunctions") for _ in range(THREADS)],
                    lambda client, size: client.start_execution(
                        stateMachineArn=hour, input=json.dumps({"d": "x" * size})),
                    big=BIG, small=10, big_seconds=6, seconds=14, most_calls=RUNNING)
        quick = sfn.create_state_machine(
            name="quick", roleArn=role, definition=json.dumps(
                {"StartAt": "P", "States": {"P": {"Type": "Pass", "End": True}}}))
        for n in range(3):
            arn = sfn.start_execution(stateMachineArn=quick["stateMachineArn"],
                                      input=json.dumps({"n": n}))["executionArn"]
            deadline = time.monotonic() + 30
            while sfn.describe_execution(executionArn=arn)["status"] == "RUNNING":
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            self.assertEqual(sfn.describe_execution(executionArn=arn)["status"], "SUCCEEDED")
        sfn.start_execution(stateMachineArn=hour, input=json.dumps({"d": "x" * BIG}))
        self.assertGreater(fill.refused, 0, "sally never reached her share")
        self.assertEqual(fill.codes, {"ExecutionLimitExceeded"})
        self.assertLessEqual(fill.served, RUNNING // 2)
        return RUNNING_BYTES + ENDED_BYTES

    def test_a_narrow_principal_filling_a_store_leaves_the_roots_calls_served(self):
        pid = self.server.process.pid
        fills = [("one queue of SQS", self.fill_queue),
                 ("running Step Functions executions", self.fill_executions)]
        for name, fill in fills:
            with self.subTest(name):
                before = resident_bytes(pid)
                bound = fill()
                assert_held(self, pid, before, bound + MARGIN_MIB * MIB)


class FullCatalogTest(ServerTestCase):
    """Queues filled until the account's catalog refuses what adds to it."""

    def test_a_full_catalog_refuses_only_what_adds_to_it(self):
        sqs = self.server.client("sqs")
        urls = [sqs.create_queue(QueueName=f"full-{n}")["QueueUrl"] for n in range(5)]
        clients = [self.server.client("sqs", max_pool_connections=THREADS)
                   for _ in range(THREADS)]
        turns = iter(range(10_000))
        lock = threading.Lock()
        codes = set()

        def send(client):
            # Smaller messages once the catalog refuses larger ones, until it takes none.
            sizes = [256 * 1024 - 1, 4096, 64]
            while sizes:
                with lock:
                    turn = next(turns, None)
                if turn is None:
                    return
                try:
                    client.send_message(QueueUrl=urls[turn % len(urls)],
                                        MessageBody="m" * sizes[0])
                except botocore.exceptions.ClientError as error:
                    with lock:
                        codes.add(error.response["Error"]["Message"])
                    if "catalog" in error.response["Error"]["Message"]:
                        sizes.pop(0)

        threads = [threading.Thread(target=send, args=(c,)) for c in clients]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertTrue(any("catalog" in message for message in codes), codes)
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            sqs.send_message(QueueUrl=urls[3], MessageBody="m" * 4096)
        self.assertEqual(code_of(caught.exception), "OverLimit")
        # What shrinks or keeps the catalog is served: receives, a visibility change, deletions,
        # a purge, a queue deletion, reads.
        taken = sqs.receive_message(QueueUrl=urls[0], MaxNumberOfMessages=10,
                                    VisibilityTimeout=60)["Messages"]
        self.assertEqual(len(taken), 10)
        sqs.change_message_visibility(QueueUrl=urls[0], ReceiptHandle=taken[0]["ReceiptHandle"],
                                      VisibilityTimeout=0)
        sqs.delete_message_batch(QueueUrl=urls[0], Entries=[
            {"Id": str(n), "ReceiptHandle": m["ReceiptHandle"]} for n, m in enumerate(taken[1:])])
        sqs.get_queue_attributes(QueueUrl=urls[1], AttributeNames=["All"])
        sqs.purge_queue(QueueUrl=urls[1])
        sqs.delete_queue(QueueUrl=urls[2])
        # The room they made takes sends again.
        sqs.send_message(QueueUrl=urls[0], MessageBody="room again")


if __name__ == "__main__":
    unittest.main()
