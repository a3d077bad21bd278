"""S3 event notifications under faults: a server killed (SIGKILL) while clients put objects into
a bucket that notifies a queue delivers, after its restart, a record of every key whose PUT was
acknowledged; a queue deleted after the configuration was stored makes each delivery fail and be
retried, and once the queue exists again (SQS refuses its name for 60 s) the record arrives."""

import json
import time
import unittest

from harness import Server, kill_during_writes
from test_events_delivery import queue_arn
from test_sqs_move_tasks import wait_for


def configure(s3, bucket, arn):
    s3.create_bucket(Bucket=bucket)
    s3.put_bucket_notification_configuration(
        Bucket=bucket, NotificationConfiguration={"QueueConfigurations": [
            {"Id": "all", "QueueArn": arn, "Events": ["s3:ObjectCreated:*"]}]})


def delivered_keys(sqs, url, wanted, patience):
    """The keys of the records the queue holds, read (and deleted) until `wanted` are all among
    them or `patience` seconds passed."""
    keys, deadline = set(), time.monotonic() + patience
    while not wanted <= keys and time.monotonic() < deadline:
        for message in sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                           WaitTimeSeconds=1).get("Messages", []):
            keys.add(json.loads(message["Body"])["Records"][0]["s3"]["object"]["key"])
            sqs.delete_message(QueueUrl=url, ReceiptHandle=message["ReceiptHandle"])
    return keys


class NotificationFaultsTest(unittest.TestCase):
    def setUp(self):
        self.server = Server().start()
        self.addCleanup(self.server.close)
        self.s3 = self.server.client("s3")
        self.sqs = self.server.client("sqs")

    def test_every_acknowledged_put_is_delivered_after_a_kill(self):
        url, arn = queue_arn(self.sqs, "kill-records")
        configure(self.s3, "killed", arn)
        acknowledged = kill_during_writes(
            self.server, "s3",
            lambda client, name: client.put_object(Bucket="killed", Key=name, Body=name.encode()),
            writers=8, per_writer=400, kill_after=400)
        self.assertGreaterEqual(len(acknowledged), 400)
        sqs = self.server.client("sqs")
        keys = delivered_keys(sqs, url, set(acknowledged), patience=120)
        self.assertEqual(set(acknowledged) - keys, set())

    def test_a_deleted_queue_is_retried_until_it_exists_again(self):
        url, arn = queue_arn(self.sqs, "gone-for-a-while")
        configure(self.s3, "patient", arn)
        self.sqs.delete_queue(QueueUrl=url)
        deleted = time.monotonic()
        self.s3.put_object(Bucket="patient", Key="waiting", Body=b"1")
        failed = "S3 delivery failed code=QueueDoesNotExist"
        self.assertTrue(wait_for(lambda: self.server.output().count(failed) >= 2, 30),
                        self.server.output())

        def created_again():
            try:
                return self.sqs.create_queue(QueueName="gone-for-a-while")["QueueUrl"]
            except self.sqs.exceptions.ClientError as error:
                self.assertTrue(error.response["Error"]["Code"].endswith("QueueDeletedRecently"))
                return None

        url = wait_for(created_again, 120)
        self.assertTrue(url)
        self.assertGreaterEqual(time.monotonic() - deleted, 59)
        # The next attempt after its backoff (at most 256 s, about 63 s after the first here).
        self.assertEqual(delivered_keys(self.sqs, url, {"waiting"}, patience=300), {"waiting"})


if __name__ == "__main__":
    unittest.main()
