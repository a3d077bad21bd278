"""SNS subscriptions end to end: an SQS subscription with a filter policy and raw delivery made
with the AWS CLI, HTTP subscriptions pending confirmation, filter policy scopes, the exact
refusals of bad input (nothing stored), subscriptions surviving a restart, and publications
acknowledged before SIGKILL kept after it."""

import json
import os
import subprocess
import unittest

from harness import ACCOUNT_ID, REGIONS, Server, kill_during_writes, start_on_free_port
from sns_scenario import Scenario
from test_sns_topics import SYSTEM_CLI, SYSTEM_PYTHON, path_cli

HOOK = "http://127.0.0.1:9/hook"
HERE = os.path.dirname(os.path.abspath(__file__))


class SnsSubscriptionsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = start_on_free_port(lambda port: Server(port=port))

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def scenario(self):
        return Scenario(self.server.endpoint, self.server.access_key, self.server.secret_key,
                        REGIONS[0], path_cli())

    def test_scenario_with_current_and_debian_sdks_and_clis(self):
        # Regions of their own: the other tests of this server use the first.
        Scenario(self.server.endpoint, self.server.access_key, self.server.secret_key,
                 REGIONS[2], path_cli()).subscribe_and_publish()
        self.assertTrue(os.access(SYSTEM_CLI, os.X_OK), "scripts/bootstrap installs awscli")
        done = subprocess.run(
            [SYSTEM_PYTHON, os.path.join(HERE, "sns_scenario.py"), self.server.endpoint,
             self.server.access_key, self.server.secret_key, REGIONS[1], SYSTEM_CLI,
             "subscriptions"], capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("boto3 1.26", done.stdout)

    def test_sqs_and_http_subscriptions_survive_a_restart(self):
        run = self.scenario()
        sns = run.sns
        topic = sns.create_topic(Name="events")["TopicArn"]
        queue = f"arn:aws:sqs:{REGIONS[0]}:{ACCOUNT_ID}:inbox"
        attributes = json.dumps({"FilterPolicy": json.dumps({"color": ["red"]}),
                                 "RawMessageDelivery": "true"})
        arn = run.aws("subscribe", "--topic-arn", topic, "--protocol", "sqs",
                      "--notification-endpoint", queue, "--attributes",
                      attributes)["SubscriptionArn"]
        self.assertTrue(arn.startswith(topic + ":"), arn)
        shown = run.aws("get-subscription-attributes", "--subscription-arn", arn)["Attributes"]
        self.assertEqual({name: shown[name] for name in (
            "FilterPolicy", "FilterPolicyScope", "RawMessageDelivery", "PendingConfirmation",
            "Endpoint", "Protocol")},
            {"FilterPolicy": '{"color": ["red"]}', "FilterPolicyScope": "MessageAttributes",
             "RawMessageDelivery": "true", "PendingConfirmation": "false", "Endpoint": queue,
             "Protocol": "sqs"})

        pending = sns.subscribe(TopicArn=topic, Protocol="http", Endpoint=HOOK,
                                Attributes={"LocalUnsignedDelivery": "true"})
        self.assertEqual(pending["SubscriptionArn"], "pending confirmation")
        listed = sns.list_subscriptions_by_topic(TopicArn=topic)["Subscriptions"]
        self.assertEqual(sorted(item["SubscriptionArn"] for item in listed),
                         sorted([arn, "PendingConfirmation"]))
        self.assertIn("Invalid or expired confirmation token",
                      run.aws("confirm-subscription", "--topic-arn", topic, "--token", "wrong",
                              fails=True))

        # Scope MessageBody admits nested policies and then cannot be switched back.
        sns.set_subscription_attributes(SubscriptionArn=arn, AttributeName="FilterPolicyScope",
                                        AttributeValue="MessageBody")
        nested = json.dumps({"order": {"color": ["red"]}})
        sns.set_subscription_attributes(SubscriptionArn=arn, AttributeName="FilterPolicy",
                                        AttributeValue=nested)
        self.assertEqual(run.refusal(lambda: sns.set_subscription_attributes(
            SubscriptionArn=arn, AttributeName="FilterPolicyScope",
            AttributeValue="MessageAttributes")),
            ("InvalidParameter", "Nested policies require FilterPolicyScope=MessageBody"))

        self.server.stop()
        self.server.start()
        sns = self.scenario().sns
        shown = sns.get_subscription_attributes(SubscriptionArn=arn)["Attributes"]
        self.assertEqual((shown["FilterPolicy"], shown["FilterPolicyScope"]),
                         (nested, "MessageBody"))
        topic_attributes = sns.get_topic_attributes(TopicArn=topic)["Attributes"]
        self.assertEqual((topic_attributes["SubscriptionsConfirmed"],
                          topic_attributes["SubscriptionsPending"]), ("1", "1"))
        sns.unsubscribe(SubscriptionArn=arn)
        self.assertEqual(len(sns.list_subscriptions_by_topic(TopicArn=topic)["Subscriptions"]), 1)

    def test_publish_single_fifo_and_batch(self):
        run = self.scenario()
        sns = run.sns
        topic = sns.create_topic(Name="news")["TopicArn"]
        sns.subscribe(TopicArn=topic, Protocol="sqs",
                      Endpoint=f"arn:aws:sqs:{REGIONS[0]}:{ACCOUNT_ID}:news",
                      Attributes={"FilterPolicy": json.dumps({"color": ["red"]})})
        published = run.aws("publish", "--topic-arn", topic, "--message", "hi",
                            "--message-attributes", "color={DataType=String,StringValue=red}")
        self.assertRegex(published["MessageId"], r"^[0-9a-f-]{36}$")

        fifo = sns.create_topic(Name="news.fifo", Attributes={"FifoTopic": "true"})["TopicArn"]
        once = dict(TopicArn=fifo, Message="m", MessageGroupId="g", MessageDeduplicationId="d")
        first = sns.publish(**once)
        again = sns.publish(**once)
        self.assertEqual((first["MessageId"], first["SequenceNumber"]),
                         (again["MessageId"], again["SequenceNumber"]))

        batch = sns.publish_batch(TopicArn=topic, PublishBatchRequestEntries=[
            {"Id": "a", "Message": "one"}, {"Id": "b", "Message": ""},
            {"Id": "c", "Message": "three"}])
        self.assertEqual(sorted(entry["Id"] for entry in batch["Successful"]), ["a", "c"])
        self.assertEqual([(entry["Id"], entry["SenderFault"]) for entry in batch["Failed"]],
                         [("b", True)])
        self.assertEqual(run.refusal(lambda: sns.publish(TopicArn=topic, Message="m",
                                                         PhoneNumber="+15550100")),
                         ("NotImplemented", "Direct SMS and mobile publishing is unavailable"))
        self.assertEqual(run.refusal(lambda: sns.publish(TopicArn=topic, Message="m",
                                                         MessageDeduplicationId="d")),
                         ("InvalidParameter", "MessageDeduplicationId requires a FIFO topic"))

    def test_refused_subscriptions_store_nothing(self):
        run = self.scenario()
        sns = run.sns
        topic = sns.create_topic(Name="refusals")["TopicArn"]
        opted = {"LocalUnsignedDelivery": "true"}
        invalid_endpoint = ("InvalidParameter", "Invalid HTTP endpoint")
        provider = ("NotImplemented",
                    "Email, SMS and mobile provider delivery are not implemented")
        rows = [
            ({"Protocol": "email", "Endpoint": "a@example.com"}, provider),
            ({"Protocol": "SQS", "Endpoint": f"arn:aws:sqs:{REGIONS[0]}:{ACCOUNT_ID}:q"},
             provider),
            ({"Protocol": "http", "Endpoint": HOOK},
             ("NotImplemented", "Signed HTTP envelopes are unavailable; local receivers may "
                                "opt in with Attributes.LocalUnsignedDelivery=true")),
            ({"Protocol": "http", "Endpoint": "http://user:pw@127.0.0.1/", "Attributes": opted},
             invalid_endpoint),
            ({"Protocol": "http", "Endpoint": HOOK + "#frag", "Attributes": opted},
             invalid_endpoint),
            ({"Protocol": "https", "Endpoint": HOOK, "Attributes": opted}, invalid_endpoint),
            ({"Protocol": "sqs", "Endpoint": f"arn:aws:sqs:{REGIONS[0]}:{ACCOUNT_ID}:q.fifo"},
             ("InvalidParameter", "FIFO queues require a FIFO topic")),
            ({"Protocol": "sqs", "Endpoint": f"arn:aws:sqs:{REGIONS[0]}:{ACCOUNT_ID}:q",
              "Attributes": {"FilterPolicy": '{"a":{"b":["x"]}}'}},
             ("InvalidParameter", "Nested policies require FilterPolicyScope=MessageBody")),
            ({"Protocol": "sqs", "Endpoint": f"arn:aws:sqs:{REGIONS[0]}:{ACCOUNT_ID}:q",
              "Attributes": {"FilterPolicy": '{"a":[1.000001]}'}},
             ("InvalidParameter", "Numeric filters support \u00b11e9 and five decimal places")),
        ]
        for arguments, expected in rows:
            with self.subTest(arguments=arguments):
                self.assertEqual(run.refusal(lambda: sns.subscribe(TopicArn=topic, **arguments)),
                                 expected)
        self.assertEqual(sns.list_subscriptions_by_topic(TopicArn=topic)["Subscriptions"], [])


class SnsPublishKillTest(unittest.TestCase):
    WRITERS = 4
    PER_WRITER = 150
    KILL_AFTER = 40

    def test_acknowledged_publications_survive_sigkill(self):
        """A FIFO publication is stored with its deduplication record in one change, so
        publishing an acknowledged deduplication ID again after the restart must give back the
        first reply: the publication, its outbox entries included, was kept."""
        server = start_on_free_port(lambda port: Server(port=port))
        try:
            sns = server.client("sns")
            topic = sns.create_topic(Name="kill.fifo",
                                     Attributes={"FifoTopic": "true"})["TopicArn"]
            sns.subscribe(TopicArn=topic, Protocol="sqs",
                          Endpoint=f"arn:aws:sqs:{REGIONS[0]}:{ACCOUNT_ID}:kill.fifo")

            def publish(client, dedup):
                reply = client.publish(TopicArn=topic, Message=dedup, MessageGroupId="g",
                                       MessageDeduplicationId=dedup)
                return reply["MessageId"], reply["SequenceNumber"]

            acknowledged = kill_during_writes(server, "sns", publish, self.WRITERS,
                                              self.PER_WRITER, self.KILL_AFTER)
            sns = server.client("sns")
            for dedup, expected in sorted(acknowledged.items()):
                reply = sns.publish(TopicArn=topic, Message=dedup, MessageGroupId="g",
                                    MessageDeduplicationId=dedup)
                self.assertEqual((reply["MessageId"], reply["SequenceNumber"]), expected, dedup)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
