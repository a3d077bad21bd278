"""The SQS queue-management scenario one SDK and one CLI run against a server: queue creation and
its conflicts, URL lookup, paged listing, attributes, dead-letter sources, tags, purges, deleted
names and a FIFO queue; then `check_restarted` confirms what a restart must keep.

Run in process (the harness's boto3) or as a program under another Python with its own boto3:

    python3 sqs_scenario.py ENDPOINT ACCESS_KEY SECRET_KEY REGION CLI {run|restarted}

Failures raise AssertionError (a non-zero exit status when run as a program)."""

import json
import os
import sys
import tempfile

import boto3
import botocore.config
import botocore.exceptions

import warm_cli

ACCOUNT_ID = "000000000000"
# One session for the clients of every scenario in this process: a client made from a session
# that already made one reuses the service models it loaded. A session is not safe to share
# between threads; the scenarios make their clients on one thread at a time.
SESSION = boto3.session.Session()


class Scenario:
    def __init__(self, endpoint, access_key, secret_key, region, cli):
        self.endpoint, self.region, self.cli = endpoint, region, cli
        self.keys = (access_key, secret_key)
        self.sqs = SESSION.client(
            "sqs", region_name=region, endpoint_url=endpoint, aws_access_key_id=access_key,
            aws_secret_access_key=secret_key,
            config=botocore.config.Config(retries={"max_attempts": 1}))
        self.home = tempfile.mkdtemp(prefix="quoravin-sqs-cli-")

    def url(self, name):
        return f"{self.endpoint}/{self.region}/{ACCOUNT_ID}/{name}"

    def arn(self, name):
        return f"arn:aws:sqs:{self.region}:{ACCOUNT_ID}:{name}"

    def aws(self, *arguments, fails=False):
        """One CLI call: its parsed JSON output, or (when `fails`) its error text."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
               "AWS_ACCESS_KEY_ID": self.keys[0], "AWS_SECRET_ACCESS_KEY": self.keys[1],
               "AWS_DEFAULT_REGION": self.region, "AWS_PAGER": "",
               "AWS_CONFIG_FILE": os.path.join(self.home, "config"),
               "AWS_SHARED_CREDENTIALS_FILE": os.path.join(self.home, "credentials")}
        done = warm_cli.run([self.cli, "sqs", *arguments, "--endpoint-url", self.endpoint,
                             "--output", "json"], env=env, capture_output=True, text=True,
                            timeout=120)
        if fails:
            assert done.returncode != 0, f"{arguments} succeeded: {done.stdout}"
            return done.stderr
        assert done.returncode == 0, f"{arguments} failed: {done.stderr}"
        return json.loads(done.stdout) if done.stdout.strip() else {}

    def code(self, call):
        try:
            call()
        except botocore.exceptions.ClientError as error:
            return error.response["Error"]["Code"]
        raise AssertionError("the call succeeded")

    def run(self):
        sqs, orders = self.sqs, self.url("orders")
        created = self.aws("create-queue", "--queue-name", "orders", "--attributes",
                           "VisibilityTimeout=45")
        assert created == {"QueueUrl": orders}, created
        assert self.aws("create-queue", "--queue-name", "orders", "--attributes",
                        "VisibilityTimeout=45") == {"QueueUrl": orders}
        text = self.aws("create-queue", "--queue-name", "orders", "--attributes",
                        "VisibilityTimeout=46", fails=True)
        assert "(QueueAlreadyExists)" in text, text
        try:
            sqs.create_queue(QueueName="orders", Attributes={"VisibilityTimeout": "46"})
            raise AssertionError("a changed attribute was accepted")
        except sqs.exceptions.QueueNameExists as error:
            assert error.response["Error"]["Code"] == "QueueAlreadyExists", error.response
        assert self.aws("get-queue-url", "--queue-name", "orders") == {"QueueUrl": orders}

        dlq = sqs.create_queue(QueueName="dlq")["QueueUrl"]
        source = sqs.create_queue(QueueName="source")["QueueUrl"]
        pages = sqs.get_paginator("list_queues").paginate(PaginationConfig={"PageSize": 1})
        listed = [url for page in pages for url in page.get("QueueUrls", [])]
        assert listed == [dlq, orders, source], listed

        attributes = self.aws("get-queue-attributes", "--queue-url", orders, "--attribute-names",
                              "All")["Attributes"]
        assert attributes["VisibilityTimeout"] == "45", attributes
        assert attributes["QueueArn"] == self.arn("orders"), attributes
        assert attributes["ApproximateNumberOfMessages"] == "0", attributes

        for target in (self.arn("dlq"), dlq):
            policy = json.dumps({"deadLetterTargetArn": target, "maxReceiveCount": "5"})
            sqs.set_queue_attributes(QueueUrl=source, Attributes={"RedrivePolicy": policy})
            sources = self.aws("list-dead-letter-source-queues", "--queue-url", dlq)
            assert sources == {"queueUrls": [source]}, (target, sources)

        sqs.tag_queue(QueueUrl=orders, Tags={"team": "billing", "tier": "1"})
        sqs.untag_queue(QueueUrl=orders, TagKeys=["tier"])
        assert self.aws("list-queue-tags", "--queue-url", orders)["Tags"] == {"team": "billing"}

        self.aws("purge-queue", "--queue-url", orders)
        assert "(AWS.SimpleQueueService.PurgeQueueInProgress)" in self.aws(
            "purge-queue", "--queue-url", orders, fails=True)
        assert self.code(lambda: sqs.purge_queue(QueueUrl=orders)) == \
            "AWS.SimpleQueueService.PurgeQueueInProgress"

        gone = sqs.create_queue(QueueName="gone")["QueueUrl"]
        sqs.delete_queue(QueueUrl=gone)
        assert self.code(lambda: sqs.create_queue(QueueName="gone")) == \
            "AWS.SimpleQueueService.QueueDeletedRecently"
        assert self.code(lambda: sqs.get_queue_url(QueueName="gone")) == \
            "AWS.SimpleQueueService.NonExistentQueue"

        fifo = sqs.create_queue(QueueName="jobs.fifo", Attributes={
            "FifoQueue": "true", "ContentBasedDeduplication": "true"})["QueueUrl"]
        got = sqs.get_queue_attributes(QueueUrl=fifo, AttributeNames=["All"])["Attributes"]
        assert (got["FifoQueue"], got["ContentBasedDeduplication"], got["DeduplicationScope"]) \
            == ("true", "true", "queue"), got

    def check_restarted(self):
        sqs, orders = self.sqs, self.url("orders")
        listed = sqs.list_queues()["QueueUrls"]
        assert listed == [self.url(n) for n in ("dlq", "jobs.fifo", "orders", "source")], listed
        got = sqs.get_queue_attributes(QueueUrl=orders, AttributeNames=["VisibilityTimeout"])
        assert got["Attributes"] == {"VisibilityTimeout": "45"}, got
        assert sqs.list_queue_tags(QueueUrl=orders)["Tags"] == {"team": "billing"}
        sources = self.aws("list-dead-letter-source-queues", "--queue-url", self.url("dlq"))
        assert sources == {"queueUrls": [self.url("source")]}, sources
        fifo = sqs.get_queue_attributes(QueueUrl=self.url("jobs.fifo"),
                                        AttributeNames=["ContentBasedDeduplication"])
        assert fifo["Attributes"] == {"ContentBasedDeduplication": "true"}, fifo


if __name__ == "__main__":
    endpoint, access_key, secret_key, region, cli, step = sys.argv[1:7]
    scenario = Scenario(endpoint, access_key, secret_key, region, cli)
    getattr(scenario, "run" if step == "run" else "check_restarted")()
    print(f"boto3 {boto3.__version__}: {step} passed")
