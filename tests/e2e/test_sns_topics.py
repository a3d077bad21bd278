"""SNS topics end to end: the same scenario through boto3 1.43 and the AWS CLI v1, and through
Debian's python3-boto3 1.26 and AWS CLI 2.9 (all of them speak Query to SNS); all of it survives a
restart. Also the exact refusals of bad input (nothing stored), the decisions under enforcement
"all", and topics and tags acknowledged to eight writers surviving SIGKILL."""

import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, SOURCE_DIR, Server, plant, session, start_on_free_port
from sns_scenario import Scenario

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"
SYSTEM_CLI = "/usr/bin/aws"


def path_cli():
    """The first `aws` on PATH other than Debian's (the AWS CLI v1 beside boto3 1.43), else
    Debian's."""
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        candidate = os.path.join(directory, "aws")
        if os.access(candidate, os.X_OK) and os.path.realpath(candidate) != SYSTEM_CLI:
            return candidate
    return SYSTEM_CLI


def started():
    return start_on_free_port(lambda port: Server(port=port))


def signed(server, body, headers):
    """A raw SigV4-signed POST to SNS: (status, headers, body)."""
    request = botocore.awsrequest.AWSRequest(method="POST", url=server.endpoint + "/",
                                             data=body, headers=headers)
    botocore.auth.SigV4Auth(botocore.credentials.Credentials(server.access_key,
                                                             server.secret_key),
                            "sns", REGIONS[0]).add_auth(request)
    prepared = request.prepare()
    return server.request("POST", "/", body=prepared.body, headers=dict(prepared.headers))


class SnsScenarioTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = started()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def system_scenario(self, region, step):
        done = subprocess.run(
            [SYSTEM_PYTHON, os.path.join(HERE, "sns_scenario.py"), self.server.endpoint,
             self.server.access_key, self.server.secret_key, region, SYSTEM_CLI, step],
            capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("boto3 1.26", done.stdout)

    def test_sdks_and_clis_manage_topics_that_survive_a_restart(self):
        self.assertTrue(os.access(SYSTEM_CLI, os.X_OK), "scripts/bootstrap installs awscli")
        current = Scenario(self.server.endpoint, self.server.access_key, self.server.secret_key,
                           REGIONS[0], path_cli())
        current.run()
        self.system_scenario(REGIONS[1], "run")
        self.server.stop()
        self.server.start()
        current = Scenario(self.server.endpoint, self.server.access_key, self.server.secret_key,
                           REGIONS[0], path_cli())
        current.check_restarted()
        self.system_scenario(REGIONS[1], "restarted")


class SnsBadInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = started()
        cls.sns = cls.server.client("sns")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def refusal(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        error = caught.exception.response["Error"]
        return (caught.exception.response["ResponseMetadata"]["HTTPStatusCode"], error["Code"],
                error["Message"])

    def test_refused_requests_store_nothing(self):
        sns = self.sns
        orders = sns.create_topic(Name="orders")["TopicArn"]
        naming = (400, "InvalidParameter", "Invalid topic name")
        fifo = (400, "InvalidParameter",
                "FIFO topic names must end in .fifo and set FifoTopic=true")
        tag_error = (400, "InvalidParameter", "Invalid tag")
        other_region = f"arn:aws:sns:{REGIONS[1]}:{ACCOUNT_ID}:orders"
        many = [{"Key": f"k{n}", "Value": "v"} for n in range(51)]
        grant = {"TopicArn": orders, "Label": "p", "AWSAccountId": ["111122223333"],
                 "ActionName": ["Publish"]}
        sns.add_permission(**grant)
        before = (sns.list_topics()["Topics"],
                  sns.get_topic_attributes(TopicArn=orders)["Attributes"])
        rows = [
            (sns.create_topic, {"Name": "a" * 257}, naming),
            (sns.create_topic, {"Name": "a.b"}, naming),
            (sns.create_topic, {"Name": ".fifo"}, naming),
            (sns.create_topic, {"Name": "jobs.fifo"}, fifo),
            (sns.create_topic, {"Name": "t", "Tags": many},
             (400, "InvalidParameter", "Maximum fifty tags")),
            (sns.create_topic, {"Name": "t", "Tags": [{"Key": "aws:k", "Value": "v"}]},
             tag_error),
            (sns.create_topic, {"Name": "t", "Tags": [{"Key": "k" * 129, "Value": "v"}]},
             tag_error),
            (sns.create_topic, {"Name": "t", "Attributes": {"KmsMasterKeyId": "alias/k"}},
             (400, "NotImplemented", "SNS KMS encryption is not implemented; encrypted catalog "
              "storage is configured locally")),
            (sns.create_topic, {"Name": "t", "Attributes": {"SignatureVersion": "1"}},
             (400, "NotImplemented", "SNS certificate signing is not implemented")),
            (sns.create_topic, {"Name": "t", "Attributes": {"Policy": '{"Version":"1"}'}},
             (400, "InvalidParameter", "Policy must contain a Statement array")),
            (sns.get_topic_attributes, {"TopicArn": other_region},
             (400, "InvalidParameter", "ARN must name a resource in this account and region")),
            (sns.get_topic_attributes, {"TopicArn": orders + "x"},
             (404, "NotFound", "Resource does not exist")),
            (sns.set_topic_attributes, {"TopicArn": orders, "AttributeName": "DeliveryPolicy",
                                        "AttributeValue": json.dumps({"healthyRetryPolicy": {
                                            "numRetries": 100001}})},
             (400, "InvalidParameter", "Invalid retry policy value")),
            (sns.tag_resource, {"ResourceArn": orders, "Tags": many},
             (400, "InvalidParameter", "Maximum fifty tags")),
            (sns.add_permission, dict(grant, Label="q", AWSAccountId=["11112222333"]),
             (400, "InvalidParameter", "Account IDs must have twelve digits")),
            (sns.add_permission, dict(grant, Label="q", ActionName=["publish"]),
             (400, "InvalidParameter", "Invalid permission action")),
            (sns.add_permission, grant,
             (400, "InvalidParameter", "Permission label already exists")),
            (sns.subscribe, {"TopicArn": orders, "Protocol": "sqs", "Endpoint": "x"},
             (400, "InvalidParameter", "ARN must name a resource in this account and region")),
        ]
        for call, arguments, expected in rows:
            with self.subTest(operation=call.__name__, arguments=str(arguments)[:80]):
                self.assertEqual(self.refusal(lambda: call(**arguments)), expected)
        self.assertEqual((sns.list_topics()["Topics"],
                          sns.get_topic_attributes(TopicArn=orders)["Attributes"]), before)

    def test_wire_refusals(self):
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        status, _, body = signed(self.server, b"Version=2010-03-31", form)
        self.assertEqual(status, 400)
        self.assertIn(b"<Code>MissingParameter</Code><Message>The request must contain the "
                      b"parameter Action</Message>", body)
        status, _, body = signed(self.server,
                                 b"Action=CreatePlatformApplication&Version=2010-03-31", form)
        self.assertEqual(status, 400)
        self.assertIn(b'<ErrorResponse xmlns="http://sns.amazonaws.com/doc/2010-03-31/"><Error>'
                      b"<Type>Sender</Type><Code>InvalidAction</Code><Message>The action "
                      b"CreatePlatformApplication is not supported by SNS</Message>", body)


class SnsEnforcementTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
            iam = json.load(shipped)["iam"]
        iam["enforcement"] = "all"
        cls.temp = tempfile.mkdtemp(prefix="quoravin-sns-authz-")
        data_dir = os.path.join(cls.temp, "data")
        cls.server = start_on_free_port(
            lambda port: Server(port=port, config={"data_dir": data_dir, "iam": iam}))
        try:
            cls.server.stop()  # makes the data directory and its master key
            cls.alice = plant("user", data_dir, "alice")
            cls.eve = plant("user", data_dir, "eve")
            cls.bob = plant("user", data_dir, "bob")
            cls.server.start()
        except BaseException:
            cls.server.close()
            shutil.rmtree(cls.temp, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.temp, ignore_errors=True)

    def client_of(self, user):
        return session().client(
            "sns", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=user["key"], aws_secret_access_key=user["secret"],
            config=botocore.config.Config(retries={"max_attempts": 1}))

    def refused(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        return (caught.exception.response["ResponseMetadata"]["HTTPStatusCode"],
                caught.exception.response["Error"]["Code"])

    def test_the_topic_policy_denies_and_grants(self):
        root = self.server.client("sns")
        topic = root.create_topic(Name="guarded")["TopicArn"]
        queue = f"arn:aws:sqs:{REGIONS[0]}:{ACCOUNT_ID}:guarded-inbox"
        self.server.client("sqs").create_queue(QueueName="guarded-inbox")
        self.server.client("iam").put_user_policy(
            UserName="eve", PolicyName="everything", PolicyDocument=json.dumps({
                "Version": "2012-10-17", "Statement": [{
                    "Effect": "Allow", "Action": ["sns:*", "sqs:SendMessage"],
                    "Resource": "*"}]}))
        eve, bob = self.client_of(self.eve), self.client_of(self.bob)
        # Before the policy changes, eve's identity policy is enough and bob has no right.
        eve.publish(TopicArn=topic, Message="before")
        self.assertEqual(self.refused(lambda: bob.publish(TopicArn=topic, Message="before")),
                         (403, "AuthorizationError"))
        default = root.get_topic_attributes(TopicArn=topic)["Attributes"]["Policy"]
        root_arn = f"arn:aws:iam::{ACCOUNT_ID}:root"
        root.set_topic_attributes(TopicArn=topic, AttributeName="Policy", AttributeValue=json.dumps({
            "Version": "2012-10-17", "Statement": json.loads(default)["Statement"] + [
                {"Sid": "only-root", "Effect": "Deny", "Principal": "*",
                 "Action": ["SNS:Publish", "SNS:Subscribe"], "Resource": topic,
                 "Condition": {"StringNotEquals": {
                     "aws:PrincipalArn": [root_arn, self.bob["arn"]]}}},
                {"Sid": "bob-publishes", "Effect": "Allow",
                 "Principal": {"AWS": self.bob["arn"]}, "Action": "SNS:Publish",
                 "Resource": topic}]}))
        rows = [
            ("eve publishes", lambda: eve.publish(TopicArn=topic, Message="m")),
            ("eve publishes a batch", lambda: eve.publish_batch(
                TopicArn=topic, PublishBatchRequestEntries=[{"Id": "1", "Message": "m"}])),
            ("eve subscribes", lambda: eve.subscribe(TopicArn=topic, Protocol="sqs",
                                                     Endpoint=queue)),
            # The Allow grants bob Publish alone.
            ("bob subscribes", lambda: bob.subscribe(TopicArn=topic, Protocol="sqs",
                                                     Endpoint=queue)),
        ]
        for name, call in rows:
            with self.subTest(name):
                self.assertEqual(self.refused(call), (403, "AuthorizationError"))
        self.assertEqual(root.list_subscriptions_by_topic(TopicArn=topic)["Subscriptions"], [])
        # What the Deny does not name stays with eve's own policy.
        self.assertEqual(eve.get_topic_attributes(TopicArn=topic)["Attributes"]["TopicArn"],
                         topic)
        self.assertIn("MessageId", bob.publish(TopicArn=topic, Message="bob"))
        self.assertIn("MessageId", root.publish(TopicArn=topic, Message="root"))
        root.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=queue)
        # RemovePermission edits the same policy; one left without statements decides nothing.
        for label in ("__default_statement_ID", "only-root", "bob-publishes"):
            root.remove_permission(TopicArn=topic, Label=label)
        self.assertEqual(json.loads(root.get_topic_attributes(
            TopicArn=topic)["Attributes"]["Policy"])["Statement"], [])
        self.assertIn("MessageId", eve.publish(TopicArn=topic, Message="eve"))
        self.assertEqual(self.refused(lambda: bob.publish(TopicArn=topic, Message="bob")),
                         (403, "AuthorizationError"))

    def test_a_user_reads_only_the_topic_its_policy_names(self):
        root = self.server.client("sns")
        orders = root.create_topic(Name="orders")["TopicArn"]
        other = root.create_topic(Name="other")["TopicArn"]
        policy = json.dumps({"Version": "2012-10-17", "Statement": [{
            "Effect": "Allow", "Action": "sns:GetTopicAttributes", "Resource": orders}]})
        self.server.client("iam").put_user_policy(UserName="alice", PolicyName="orders",
                                                  PolicyDocument=policy)
        alice = session().client(
            "sns", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=self.alice["key"], aws_secret_access_key=self.alice["secret"],
            config=botocore.config.Config(retries={"max_attempts": 1}))
        self.assertEqual(alice.get_topic_attributes(TopicArn=orders)["Attributes"]["TopicArn"],
                         orders)
        for call in (lambda: alice.get_topic_attributes(TopicArn=other),
                     lambda: alice.set_topic_attributes(TopicArn=orders,
                                                        AttributeName="DisplayName",
                                                        AttributeValue="x")):
            with self.assertRaises(botocore.exceptions.ClientError) as caught:
                call()
            self.assertEqual(caught.exception.response["ResponseMetadata"]["HTTPStatusCode"],
                             403)
            self.assertEqual(caught.exception.response["Error"]["Code"], "AuthorizationError")
        self.assertNotIn("DisplayName", root.get_topic_attributes(TopicArn=orders)["Attributes"])

    def test_subscribing_a_queue_needs_the_right_to_send_to_it(self):
        root = self.server.client("sns")
        feed = root.create_topic(Name="feed")["TopicArn"]
        queue = f"arn:aws:sqs:{REGIONS[0]}:{ACCOUNT_ID}:feed-inbox"
        iam = self.server.client("iam")
        iam.put_user_policy(UserName="alice", PolicyName="subscribe", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Allow", "Action": "sns:Subscribe", "Resource": feed}]}))
        alice = session().client(
            "sns", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=self.alice["key"], aws_secret_access_key=self.alice["secret"],
            config=botocore.config.Config(retries={"max_attempts": 1}))
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            alice.subscribe(TopicArn=feed, Protocol="sqs", Endpoint=queue)
        self.assertEqual(caught.exception.response["ResponseMetadata"]["HTTPStatusCode"], 403)
        self.assertEqual(root.list_subscriptions_by_topic(TopicArn=feed)["Subscriptions"], [])
        iam.put_user_policy(UserName="alice", PolicyName="send", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Allow", "Action": "sqs:SendMessage", "Resource": queue}]}))
        arn = alice.subscribe(TopicArn=feed, Protocol="sqs", Endpoint=queue)["SubscriptionArn"]
        self.assertTrue(arn.startswith(feed + ":"), arn)


class SnsKillTest(unittest.TestCase):
    WRITERS = 8
    PER_WRITER = 200
    KILL_AFTER = 60

    def test_acknowledged_topics_and_tags_survive_sigkill(self):
        server = started()
        try:
            acknowledged, lock = [], threading.Condition()
            stop = threading.Event()

            def writer(number):
                sns = server.client("sns", connect_timeout=2, read_timeout=30)
                for index in range(self.PER_WRITER):
                    if stop.is_set():
                        return
                    name = f"w{number}-{index}"
                    try:
                        arn = sns.create_topic(Name=name)["TopicArn"]
                        with lock:
                            acknowledged.append((name, None))
                        sns.tag_resource(ResourceArn=arn, Tags=[{"Key": "n", "Value": name}])
                    except (botocore.exceptions.BotoCoreError,
                            botocore.exceptions.ClientError):
                        return
                    with lock:
                        acknowledged.append((name, name))
                        lock.notify_all()

            threads = [threading.Thread(target=writer, args=(n,)) for n in range(self.WRITERS)]
            for thread in threads:
                thread.start()
            with lock:
                self.assertTrue(lock.wait_for(lambda: len(acknowledged) >= self.KILL_AFTER,
                                              timeout=300))
            server.process.kill()
            server.process.wait()
            stop.set()
            for thread in threads:
                thread.join(timeout=120)
            server.start()
            sns = server.client("sns")
            listed = {t["TopicArn"].rsplit(":", 1)[1]
                      for page in sns.get_paginator("list_topics").paginate()
                      for t in page["Topics"]}
            missing = sorted({name for name, _ in acknowledged} - listed)
            self.assertEqual(missing, [], f"{len(acknowledged)} acknowledged")
            for name, tag in acknowledged:
                if tag is None:
                    continue
                arn = f"arn:aws:sns:{REGIONS[0]}:{ACCOUNT_ID}:{name}"
                self.assertEqual(sns.list_tags_for_resource(ResourceArn=arn)["Tags"],
                                 [{"Key": "n", "Value": tag}])
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
