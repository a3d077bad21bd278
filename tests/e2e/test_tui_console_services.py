"""S3 and SQS in the terminal console (tmux), attached to a running server, as a user drives
them: a bucket created and deleted by keys, prefixes, an upload and downloads, a key with a dot
segment deleted literally, and a FIFO queue with a dead-letter policy that receives a message."""

import filecmp
import glob
import json
import os
import shutil
import tempfile
import unittest

import harness
from test_tui_console import attached_console, settled

APPLIED = "Applied; refreshing authoritative state"


class ConsoleServicesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.Server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def console(self):
        term = attached_console(self, self.server)
        # The first listing refuses a key that makes a request while it loads.
        settled(term, "S3")
        return term

    def scratch(self):
        directory = tempfile.mkdtemp(prefix="tui-console-")
        self.addCleanup(shutil.rmtree, directory, True)
        return directory

    def select(self, term, name):
        """Filters the rows by `name`, leaves the filter and selects the first match."""
        term.type("/")
        term.type(name)
        term.keys("Enter", "Up")

    def test_bucket_created_and_deleted_by_keys(self):
        s3 = self.server.client("s3")
        term = self.console()
        term.keys("n")
        term.wait_for("Bucket name")
        term.type("tui-b1")
        term.keys("Tab", "Tab", "Enter")
        term.keys("Tab", "Enter")
        term.wait_for(APPLIED, "tui-b1")
        s3.head_bucket(Bucket="tui-b1")

        term.keys("d")
        term.wait_for("Delete this bucket only if empty")
        term.keys("Tab", "Enter")
        term.keys("Tab", "Enter")
        term.type("tui-b1")
        term.keys("Tab", "Enter")
        term.wait_until(lambda: "tui-b1" not in [b["Name"] for b in s3.list_buckets()["Buckets"]],
                        "the bucket's deletion")
        term.keys("q")
        term.wait_for("EXIT=0")

    def test_bucket_in_eu_west_1_and_an_edit_of_its_tags(self):
        s3 = self.server.client("s3", region="eu-west-1")
        term = self.console()
        term.keys("g")
        term.wait_for("eu-west-1")
        term.keys("Down", "Down", "Enter")
        term.wait_for("Region: eu-west-1")
        settled(term, "S3")
        term.keys("n")
        term.wait_for("Bucket name")
        term.type("tui-eu2")
        term.keys("Tab", "Tab", "Enter")
        term.keys("Tab", "Enter")
        term.wait_for(APPLIED, "tui-eu2")
        self.assertEqual(s3.get_bucket_location(Bucket="tui-eu2")["LocationConstraint"],
                         "eu-west-1")

        term.keys("e")
        term.wait_for("Tags (JSON object)", "[{}]")
        term.keys("BSpace", "BSpace")
        term.type('{"team":"tui"}')
        term.keys("Tab", "Tab", "Enter")
        term.keys("Tab", "Enter")
        term.wait_until(lambda: self.tags_of(s3, "tui-eu2") == [{"Key": "team", "Value": "tui"}],
                        "the tags' arrival")
        term.keys("q")
        term.wait_for("EXIT=0")

    @staticmethod
    def tags_of(s3, bucket):
        try:
            return s3.get_bucket_tagging(Bucket=bucket)["TagSet"]
        except s3.exceptions.ClientError:
            return None

    def open_bucket(self, term, name):
        self.select(term, name)
        term.keys("a")
        term.wait_for("Browse children")
        term.keys("Enter")

    @staticmethod
    def upload(term, key, source):
        """Uploads `source` as `key` by the form of n inside the open bucket."""
        term.keys("n")
        term.wait_for("Exact object key", "Local source file")
        term.type(key)
        term.keys("Tab")
        term.type(source)
        term.keys("Tab", "Tab", "Enter")
        term.keys("Tab", "Enter")

    @staticmethod
    def download(term, destination):
        """Downloads the selected object to `destination` by its action menu's form."""
        term.keys("a")
        term.wait_for("Download object")
        term.keys("Enter")
        term.wait_for("Explicit destination path")
        term.type(destination)
        term.keys("Tab", "Tab", "Tab", "Enter")
        term.keys("Tab", "Enter")

    def test_prefixes_upload_and_downloads(self):
        s3 = self.server.client("s3")
        s3.create_bucket(Bucket="tui-files")
        s3.put_object(Bucket="tui-files", Key="dir/inner.txt", Body=b"inner")
        directory = self.scratch()
        source = os.path.join(directory, "source.bin")
        with open(source, "wb") as file:
            file.write(os.urandom(3 * 1024 * 1024))
        term = self.console()
        term.wait_for("tui-files")
        self.open_bucket(term, "tui-files")
        term.wait_for("dir/", "Prefix")

        self.upload(term, "big.bin", source)
        term.wait_for("Upload completed", deadline=30)
        self.assertEqual(s3.head_object(Bucket="tui-files", Key="big.bin")["ContentLength"],
                         3145728)
        fetched = os.path.join(directory, "fetched.bin")
        with open(fetched, "wb") as file:
            file.write(s3.get_object(Bucket="tui-files", Key="big.bin")["Body"].read())
        self.assertTrue(filecmp.cmp(source, fetched, shallow=False))

        target = os.path.join(directory, "down.bin")
        term.wait_for("big.bin")
        self.select(term, "big.bin")
        self.download(term, target)
        term.wait_for("Download completed", deadline=30)
        self.assertTrue(filecmp.cmp(source, target, shallow=False))
        self.assertEqual(glob.glob(os.path.join(directory, ".quoravin-*.part")), [])
        # The row stays selected: the same download to an existing file leaves it alone.
        with open(fetched, "wb") as file:
            file.write(b"mine")
        self.download(term, fetched)
        term.wait_for("Destination exists; confirm overwrite first")
        with open(fetched, "rb") as file:
            self.assertEqual(file.read(), b"mine")
        # The refused form stays open; Ctrl+C leaves from there.
        term.keys("C-c")
        term.wait_for("EXIT=0")

    def test_an_object_larger_than_a_reply_moves_both_ways(self):
        # 12 MiB: more than a reply may hold (8 MiB), so both transfers stream.
        s3 = self.server.client("s3")
        s3.create_bucket(Bucket="tui-large")
        s3.put_object(Bucket="tui-large", Key="seed.txt", Body=b"seed")
        directory = self.scratch()
        source = os.path.join(directory, "large.bin")
        with open(source, "wb") as file:
            file.write(os.urandom(12 * 1024 * 1024))
        term = self.console()
        term.wait_for("tui-large")
        self.open_bucket(term, "tui-large")
        term.wait_for("seed.txt")
        self.upload(term, "large.bin", source)
        term.wait_for("Upload completed", deadline=30)
        self.assertEqual(s3.head_object(Bucket="tui-large", Key="large.bin")["ContentLength"],
                         12 * 1024 * 1024)
        term.wait_for("large.bin")
        self.select(term, "large.bin")
        target = os.path.join(directory, "down.bin")
        self.download(term, target)
        term.wait_for("Download completed", deadline=30)
        self.assertTrue(filecmp.cmp(source, target, shallow=False))
        self.assertEqual(glob.glob(os.path.join(directory, ".quoravin-*.part")), [])
        term.keys("q")
        term.wait_for("EXIT=0")

    def test_deleting_a_dot_segment_key_leaves_the_other(self):
        s3 = self.server.client("s3")
        s3.create_bucket(Bucket="tui-dots")
        s3.put_object(Bucket="tui-dots", Key="b", Body=b"b")
        s3.put_object(Bucket="tui-dots", Key="a/../b", Body=b"dots")
        self.assertEqual(sorted(o["Key"] for o in s3.list_objects_v2(Bucket="tui-dots")["Contents"]),
                         ["a/../b", "b"])
        term = self.console()
        term.wait_for("tui-dots")
        self.open_bucket(term, "tui-dots")
        term.wait_for("a/", "Prefix")
        self.select(term, "a/")
        term.keys("Enter")
        term.wait_for("a/../")
        self.select(term, "a/../")
        term.keys("Enter")
        term.wait_for("a/../b")
        self.select(term, "a/../b")
        term.keys("d")
        term.wait_for("Permanently remove this current object.")
        term.keys("Tab", "Enter")
        term.keys("Tab", "Enter")
        term.type("a/../b")
        term.keys("Tab", "Enter")
        term.wait_until(lambda: [o["Key"] for o in s3.list_objects_v2(
            Bucket="tui-dots").get("Contents", [])] == ["b"], "the deletion of a/../b")
        term.keys("q")
        term.wait_for("EXIT=0")

    def test_fifo_queue_with_dead_letter_policy_and_a_message(self):
        sqs = self.server.client("sqs")
        sqs.create_queue(QueueName="d.fifo", Attributes={"FifoQueue": "true"})
        dlq = f"arn:aws:sqs:us-east-1:{harness.ACCOUNT_ID}:d.fifo"
        term = self.console()
        term.keys("Tab", "Down", "Enter")
        term.wait_for("d.fifo")
        term.keys("n")
        term.wait_for("Queue name", "FIFO queue")
        term.type("o.fifo")
        term.keys("Tab", "Right")
        # Visibility, retention, delay, policy and tags keep their defaults; the dead-letter
        # choice after the blank is d.fifo; the maximum receives becomes 5.
        term.keys("Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Right", "Tab", "BSpace", "BSpace")
        term.type("5")
        term.keys("Tab", "Tab", "Enter")
        term.keys("Tab", "Enter")
        term.wait_for(APPLIED, "o.fifo")
        url = sqs.get_queue_url(QueueName="o.fifo")["QueueUrl"]
        attributes = sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["All"])["Attributes"]
        self.assertEqual(attributes["FifoQueue"], "true")
        self.assertEqual(json.loads(attributes["RedrivePolicy"]),
                         {"deadLetterTargetArn": dlq, "maxReceiveCount": 5})

        self.select(term, "o.fifo")
        term.keys("a")
        term.wait_for("Send message")
        term.keys("Enter")
        term.wait_for("Message body")
        term.type("hello")
        term.keys("Tab")
        term.type("g")
        term.keys("Tab")
        term.type("1")
        term.keys("Tab", "Tab", "Enter")
        term.keys("Tab", "Enter")
        term.wait_for(APPLIED)
        messages = sqs.receive_message(QueueUrl=url, WaitTimeSeconds=1)["Messages"]
        self.assertEqual([m["Body"] for m in messages], ["hello"])
        term.keys("q")
        term.wait_for("EXIT=0")

if __name__ == "__main__":
    unittest.main()
