"""The SNS topic scenario one SDK and one CLI run against a server: topic creation and its
conflicts, a FIFO topic, paged listing, attributes with the default policy, a delivery policy,
tags, permissions and deletion; then `check_restarted` confirms what a restart must keep.

Run in process (the harness's boto3) or as a program under another Python with its own boto3:

    python3 sns_scenario.py ENDPOINT ACCESS_KEY SECRET_KEY REGION CLI {run|restarted}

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
LINEAR = json.dumps({"http": {"healthyRetryPolicy": {
    "numRetries": 10, "minDelayTarget": 2, "maxDelayTarget": 20, "backoffFunction": "linear"}}})
# One session for the clients of every scenario in this process: a client made from a session
# that already made one reuses the service models it loaded. A session is not safe to share
# between threads; the scenarios make their clients on one thread at a time.
SESSION = boto3.session.Session()


class Scenario:
    def __init__(self, endpoint, access_key, secret_key, region, cli):
        self.endpoint, self.region, self.cli = endpoint, region, cli
        self.keys = (access_key, secret_key)
        self.sns = SESSION.client(
            "sns", region_name=region, endpoint_url=endpoint, aws_access_key_id=access_key,
            aws_secret_access_key=secret_key,
            config=botocore.config.Config(retries={"max_attempts": 1}))
        self.home = tempfile.mkdtemp(prefix="quoravin-sns-cli-")

    def arn(self, name):
        return f"arn:aws:sns:{self.region}:{ACCOUNT_ID}:{name}"

    def aws(self, *arguments, fails=False):
        """One CLI call: its parsed JSON output, or (when `fails`) its error text."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
               "AWS_ACCESS_KEY_ID": self.keys[0], "AWS_SECRET_ACCESS_KEY": self.keys[1],
               "AWS_DEFAULT_REGION": self.region, "AWS_PAGER": "",
               "AWS_CONFIG_FILE": os.path.join(self.home, "config"),
               "AWS_SHARED_CREDENTIALS_FILE": os.path.join(self.home, "credentials")}
        done = warm_cli.run([self.cli, "sns", *arguments, "--endpoint-url", self.endpoint,
                             "--output", "json"], env=env, capture_output=True, text=True,
                            timeout=120)
        if fails:
            assert done.returncode != 0, f"{arguments} succeeded: {done.stdout}"
            return done.stderr
        assert done.returncode == 0, f"{arguments} failed: {done.stderr}"
        return json.loads(done.stdout) if done.stdout.strip() else {}

    def refusal(self, call):
        try:
            call()
        except botocore.exceptions.ClientError as error:
            return error.response["Error"]["Code"], error.response["Error"]["Message"]
        raise AssertionError("the call succeeded")

    def run(self):
        sns, orders = self.sns, self.arn("orders")
        assert self.aws("create-topic", "--name", "orders") == {"TopicArn": orders}
        assert self.aws("create-topic", "--name", "orders") == {"TopicArn": orders}
        error = self.aws("create-topic", "--name", "orders", "--attributes", "DisplayName=x",
                         fails=True)
        assert "Topic already exists with different attributes" in error, error
        jobs = self.aws("create-topic", "--name", "jobs.fifo", "--attributes",
                        "FifoTopic=true")["TopicArn"]
        shown = sns.get_topic_attributes(TopicArn=jobs)["Attributes"]
        assert (shown["ContentBasedDeduplication"], shown["FifoThroughputScope"]) == \
            ("false", "Topic"), shown

        # 250 topics in all: pages of 100, 100 and 50, each topic once.
        for number in range(248):
            sns.create_topic(Name=f"t{number:03}")
        seen = []
        for page in sns.get_paginator("list_topics").paginate():
            seen.append(len(page["Topics"]))
            if len(seen) == 1:
                token = page["NextToken"]
        assert seen == [100, 100, 50], seen
        listed = [t["TopicArn"] for p in sns.get_paginator("list_topics").paginate()
                  for t in p["Topics"]]
        assert len(set(listed)) == 250, len(set(listed))
        assert self.refusal(lambda: sns.list_subscriptions(NextToken=token)) == \
            ("InvalidParameter", "NextToken belongs to a different query")

        shown = self.aws("get-topic-attributes", "--topic-arn", orders)["Attributes"]
        policy = json.loads(shown["Policy"])
        assert policy["Statement"] == [{
            "Sid": "__default_statement_ID", "Effect": "Allow", "Principal": {"AWS": ACCOUNT_ID},
            "Action": "SNS:*", "Resource": orders}], policy
        assert shown["Owner"] == ACCOUNT_ID
        assert [shown[f"Subscriptions{s}"] for s in ("Confirmed", "Pending", "Deleted")] == \
            ["0", "0", "0"], shown

        self.aws("set-topic-attributes", "--topic-arn", orders, "--attribute-name",
                 "DisplayName", "--attribute-value", "Orders")
        sns.set_topic_attributes(TopicArn=orders, AttributeName="DeliveryPolicy",
                                 AttributeValue=LINEAR)
        self.aws("tag-resource", "--resource-arn", orders, "--tags", "Key=team,Value=a",
                 "Key=gone,Value=b")
        sns.untag_resource(ResourceArn=orders, TagKeys=["gone"])
        self.aws("add-permission", "--topic-arn", orders, "--label", "p", "--aws-account-id",
                 "111122223333", "--action-name", "Publish")
        sns.add_permission(TopicArn=orders, Label="q", AWSAccountId=["111122223333"],
                           ActionName=["Subscribe"])
        self.aws("remove-permission", "--topic-arn", orders, "--label", "q")
        self.aws("create-topic", "--name", "gone")
        self.aws("delete-topic", "--topic-arn", self.arn("gone"))
        self.check_restarted()

    def check_restarted(self):
        sns, orders = self.sns, self.arn("orders")
        shown = sns.get_topic_attributes(TopicArn=orders)["Attributes"]
        assert shown["DisplayName"] == "Orders", shown
        assert shown["DeliveryPolicy"] == LINEAR, shown
        statements = json.loads(shown["Policy"])["Statement"]
        assert [s["Sid"] for s in statements] == ["__default_statement_ID", "p"], statements
        assert statements[1] == {"Sid": "p", "Effect": "Allow",
                                 "Principal": {"AWS": ["111122223333"]},
                                 "Action": ["SNS:Publish"], "Resource": orders}, statements
        assert sns.list_tags_for_resource(ResourceArn=orders)["Tags"] == \
            [{"Key": "team", "Value": "a"}]
        listed = [t["TopicArn"] for p in sns.get_paginator("list_topics").paginate()
                  for t in p["Topics"]]
        assert len(listed) == 250 and self.arn("gone") not in listed, len(listed)
        assert self.arn("jobs.fifo") in listed

    def subscribe_and_publish(self):
        """Subscriptions with filter policies and raw delivery, HTTP pending confirmation, filter
        policy scopes, and single, FIFO and batched publishing."""
        sns = self.sns
        topic = self.aws("create-topic", "--name", "events")["TopicArn"]
        queue = f"arn:aws:sqs:{self.region}:{ACCOUNT_ID}:inbox"
        attributes = json.dumps({"FilterPolicy": json.dumps({"color": ["red"]}),
                                 "RawMessageDelivery": "true"})
        arn = self.aws("subscribe", "--topic-arn", topic, "--protocol", "sqs",
                       "--notification-endpoint", queue, "--attributes",
                       attributes)["SubscriptionArn"]
        assert arn.startswith(topic + ":"), arn
        shown = self.aws("get-subscription-attributes", "--subscription-arn", arn)["Attributes"]
        assert (shown["FilterPolicy"], shown["FilterPolicyScope"], shown["RawMessageDelivery"],
                shown["PendingConfirmation"]) == \
            ('{"color": ["red"]}', "MessageAttributes", "true", "false"), shown

        hook = "http://127.0.0.1:9/hook"
        pending = self.aws("subscribe", "--topic-arn", topic, "--protocol", "http",
                           "--notification-endpoint", hook, "--attributes",
                           json.dumps({"LocalUnsignedDelivery": "true"}))
        assert pending == {"SubscriptionArn": "pending confirmation"}, pending
        listed = sns.list_subscriptions_by_topic(TopicArn=topic)["Subscriptions"]
        assert sorted(item["SubscriptionArn"] for item in listed) == \
            sorted([arn, "PendingConfirmation"]), listed
        error = self.aws("confirm-subscription", "--topic-arn", topic, "--token", "wrong",
                         fails=True)
        assert "Invalid or expired confirmation token" in error, error

        sns.set_subscription_attributes(SubscriptionArn=arn, AttributeName="FilterPolicyScope",
                                        AttributeValue="MessageBody")
        self.aws("set-subscription-attributes", "--subscription-arn", arn, "--attribute-name",
                 "FilterPolicy", "--attribute-value",
                 json.dumps({"order": {"color": ["red"]}}))
        assert self.refusal(lambda: sns.set_subscription_attributes(
            SubscriptionArn=arn, AttributeName="FilterPolicyScope",
            AttributeValue="MessageAttributes")) == \
            ("InvalidParameter", "Nested policies require FilterPolicyScope=MessageBody")

        published = self.aws("publish", "--topic-arn", topic, "--message", "hi",
                             "--message-attributes", "color={DataType=String,StringValue=red}")
        assert len(published["MessageId"]) == 36, published
        fifo = self.aws("create-topic", "--name", "events.fifo", "--attributes",
                        "FifoTopic=true")["TopicArn"]
        once = ("publish", "--topic-arn", fifo, "--message", "m", "--message-group-id", "g",
                "--message-deduplication-id", "d")
        first, again = self.aws(*once), self.aws(*once)
        assert (first["MessageId"], first["SequenceNumber"]) == \
            (again["MessageId"], again["SequenceNumber"]), (first, again)
        batch = self.aws("publish-batch", "--topic-arn", topic,
                         "--publish-batch-request-entries", json.dumps([
                             {"Id": "a", "Message": "one"}, {"Id": "b", "Message": ""},
                             {"Id": "c", "Message": "three"}]))
        assert sorted(entry["Id"] for entry in batch["Successful"]) == ["a", "c"], batch
        assert [(entry["Id"], entry["SenderFault"]) for entry in batch["Failed"]] == \
            [("b", True)], batch
        batch = sns.publish_batch(TopicArn=topic, PublishBatchRequestEntries=[
            {"Id": "a", "Message": "one"}, {"Id": "b", "Message": ""}])
        assert ([e["Id"] for e in batch["Successful"]], [e["Id"] for e in batch["Failed"]]) == \
            (["a"], ["b"]), batch
        assert self.refusal(lambda: sns.publish(TopicArn=topic, Message="m",
                                                MessageDeduplicationId="d")) == \
            ("InvalidParameter", "MessageDeduplicationId requires a FIFO topic")


if __name__ == "__main__":
    endpoint, access_key, secret_key, region, cli, step = sys.argv[1:7]
    scenario = Scenario(endpoint, access_key, secret_key, region, cli)
    {"run": scenario.run, "restarted": scenario.check_restarted,
     "subscriptions": scenario.subscribe_and_publish}[step]()
    print(f"boto3 {boto3.__version__}: {step} passed")
