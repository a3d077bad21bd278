"""SNS deliveries end to end: SQS queues get the raw message or the envelope as their filter
policies let through, local HTTP receivers get unsigned confirmations and notifications and
confirm with the token (also by a signed GET of the SubscribeURL), failed deliveries are retried
or dead-lettered by the class of the failure, endpoints reach only this host (names through the
server's own zones, checked again at every attempt), a FIFO topic keeps the order of its groups, and
every publication acknowledged before a SIGKILL is delivered after the restart."""

import http.server
import json
import subprocess
import threading
import time
import unittest

from harness import ACCOUNT_ID, REGIONS, Server, kill_during_writes, start_on_free_port
from sns_scenario import Scenario
from test_sns_topics import path_cli

REGION = REGIONS[0]
CONFIRMATION_TEXT = ("Confirm this local unsigned subscription using ConfirmSubscription with "
                     "TopicArn and Token.")


class Receiver:
    """An HTTP receiver on 127.0.0.1 that keeps every POST (path, headers in order, body, arrival
    time) and answers confirmations with 200 and notifications with the scripted statuses, the
    last one repeating, each after the scripted delay in seconds (none when not given)."""

    def __init__(self, statuses=(200,), delays=()):
        self.statuses = list(statuses)
        self.delays = list(delays)
        self.posts = []
        self.changed = threading.Condition()
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with receiver.changed:
                    post = {"path": self.path, "headers": list(self.headers.items()),
                            "body": body.decode(), "at": time.monotonic()}
                    receiver.posts.append(post)
                    notifications = [p for p in receiver.posts
                                     if header(p, "x-amz-sns-message-type") == "Notification"]
                    status, delay = 200, 0
                    if header(post, "x-amz-sns-message-type") == "Notification":
                        status = receiver.statuses[min(len(notifications),
                                                       len(receiver.statuses)) - 1]
                        if len(notifications) <= len(receiver.delays):
                            delay = receiver.delays[len(notifications) - 1]
                    receiver.changed.notify_all()
                time.sleep(delay)
                try:
                    self.send_response(status)
                    if 300 <= status < 400:
                        self.send_header("Location", "http://127.0.0.1:9/elsewhere")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                except OSError:
                    pass  # the sender gave up waiting

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/sns"):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def wait(self, count, timeout=10, kind=None):
        """The first `count` posts (of message type `kind` when given), waiting for them."""
        def matching():
            return [p for p in self.posts
                    if kind is None or header(p, "x-amz-sns-message-type") == kind]
        with self.changed:
            self.changed.wait_for(lambda: len(matching()) >= count, timeout=timeout)
            return matching()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def header(post, name):
    for key, value in post["headers"]:
        if key.lower() == name:
            return value
    return None


class SnsDeliveryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = start_on_free_port(lambda port: Server(port=port))

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.run_ = Scenario(self.server.endpoint, self.server.access_key,
                             self.server.secret_key, REGION, path_cli())
        self.sns = self.run_.sns
        self.sqs = self.server.client("sqs")
        self.receivers = []

    def tearDown(self):
        for receiver in self.receivers:
            receiver.close()

    def receiver(self, statuses=(200,), delays=()):
        made = Receiver(statuses, delays)
        self.receivers.append(made)
        return made

    def queue(self, name, **attributes):
        url = self.sqs.create_queue(QueueName=name, Attributes=attributes)["QueueUrl"]
        return url, f"arn:aws:sqs:{REGION}:{ACCOUNT_ID}:{name}"

    def drain(self, url, count, timeout=10):
        messages, deadline = [], time.monotonic() + timeout
        while len(messages) < count and time.monotonic() < deadline:
            got = self.sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                           WaitTimeSeconds=1, MessageAttributeNames=["All"],
                                           AttributeNames=["All"]).get("Messages", [])
            for message in got:
                self.sqs.delete_message(QueueUrl=url, ReceiptHandle=message["ReceiptHandle"])
            messages += got
        return messages

    def confirmed_http(self, topic, receiver, **attributes):
        """An HTTP subscription of `receiver`, confirmed with the token it was sent."""
        self.sns.subscribe(TopicArn=topic, Protocol="http", Endpoint=receiver.url(),
                           Attributes={"LocalUnsignedDelivery": "true", **attributes})
        confirmation = receiver.wait(1, kind="SubscriptionConfirmation")[0]
        token = json.loads(confirmation["body"])["Token"]
        return self.sns.confirm_subscription(TopicArn=topic, Token=token)["SubscriptionArn"]

    def test_sqs_gets_the_raw_message_or_the_envelope_as_filtered(self):
        topic = self.sns.create_topic(Name="colors")["TopicArn"]
        raw_url, raw_arn = self.queue("colors-raw")
        whole_url, whole_arn = self.queue("colors-whole")
        self.run_.aws("subscribe", "--topic-arn", topic, "--protocol", "sqs",
                      "--notification-endpoint", raw_arn, "--attributes",
                      json.dumps({"FilterPolicy": json.dumps({"color": ["red"]}),
                                  "RawMessageDelivery": "true"}))
        self.sns.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=whole_arn)
        red = self.sns.publish(TopicArn=topic, Message="hi", MessageAttributes={
            "color": {"DataType": "String", "StringValue": "red"}})
        raw = self.drain(raw_url, 1)
        self.assertEqual([m["Body"] for m in raw], ["hi"])
        self.assertEqual(raw[0]["MessageAttributes"]["color"],
                         {"DataType": "String", "StringValue": "red"})
        whole = self.drain(whole_url, 1)
        envelope = json.loads(whole[0]["Body"])
        self.assertEqual(sorted(envelope), ["Message", "MessageAttributes", "MessageId",
                                            "Timestamp", "TopicArn", "Type"])
        self.assertEqual((envelope["Type"], envelope["MessageId"], envelope["TopicArn"],
                          envelope["Message"], envelope["MessageAttributes"]),
                         ("Notification", red["MessageId"], topic, "hi",
                          {"color": {"Type": "String", "Value": "red"}}))
        self.assertRegex(envelope["Timestamp"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?")

        self.sns.publish(TopicArn=topic, Message="blue", MessageAttributes={
            "color": {"DataType": "String", "StringValue": "blue"}})
        self.assertEqual(len(self.drain(whole_url, 1)), 1)
        self.assertEqual(self.drain(raw_url, 1, timeout=2), [])

    def test_http_receivers_confirm_and_get_unsigned_notifications(self):
        topic = self.sns.create_topic(Name="hooks")["TopicArn"]
        first, second = self.receiver(), self.receiver()
        reply = self.run_.aws("subscribe", "--topic-arn", topic, "--protocol", "http",
                              "--notification-endpoint", first.url(), "--attributes",
                              "LocalUnsignedDelivery=true")
        self.assertEqual(reply["SubscriptionArn"], "pending confirmation")
        post = first.wait(1)[0]
        self.assertEqual(post["path"], "/sns")
        body = json.loads(post["body"])
        self.assertEqual(sorted(body), ["LocalUnsignedDelivery", "Message", "MessageId",
                                        "SubscribeURL", "Timestamp", "Token", "TopicArn",
                                        "Type"])
        self.assertEqual((body["Type"], body["TopicArn"], body["Message"],
                          body["LocalUnsignedDelivery"]),
                         ("SubscriptionConfirmation", topic, CONFIRMATION_TEXT, True))
        self.assertTrue(body["SubscribeURL"].startswith(
            "/?Action=ConfirmSubscription&Token="), body["SubscribeURL"])
        self.assertTrue(body["SubscribeURL"].endswith(
            "&TopicArn=arn%3Aaws%3Asns%3Aus-east-1%3A000000000000%3Ahooks"), body["SubscribeURL"])
        sent = [(k.lower(), v) for k, v in post["headers"]
                if k.lower().startswith(("x-", "content-type"))]
        arn = header(post, "x-amz-sns-subscription-arn")
        self.assertEqual(sent, [("content-type", "text/plain; charset=UTF-8"),
                                ("x-amz-sns-message-type", "SubscriptionConfirmation"),
                                ("x-amz-sns-message-id", body["MessageId"]),
                                ("x-amz-sns-topic-arn", topic),
                                ("x-amz-sns-subscription-arn", arn),
                                ("x-quoravin-unsigned-sns", "true")])
        self.assertEqual(self.sns.confirm_subscription(TopicArn=topic, Token=body["Token"])[
            "SubscriptionArn"], arn)

        # The second receiver confirms with a signed GET of the endpoint and its SubscribeURL.
        self.sns.subscribe(TopicArn=topic, Protocol="http", Endpoint=second.url(),
                           Attributes={"LocalUnsignedDelivery": "true",
                                       "RawMessageDelivery": "true"})
        link = json.loads(second.wait(1)[0]["body"])["SubscribeURL"]
        done = subprocess.run(
            ["curl", "-sS", "--fail", "--aws-sigv4", f"aws:amz:{REGION}:sns", "--user",
             f"{self.server.access_key}:{self.server.secret_key}", self.server.endpoint + link],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        raw_arn = header(second.wait(1)[0], "x-amz-sns-subscription-arn")
        self.assertIn(f"<SubscriptionArn>{raw_arn}</SubscriptionArn>", done.stdout)

        published = self.run_.aws("publish", "--topic-arn", topic, "--subject", "s",
                                  "--message", "m", "--message-attributes",
                                  "color={DataType=String,StringValue=red}")
        notification = first.wait(1, kind="Notification")[0]
        body = json.loads(notification["body"])
        self.assertEqual(sorted(body), ["LocalUnsignedDelivery", "Message", "MessageAttributes",
                                        "MessageId", "Subject", "Timestamp", "TopicArn",
                                        "Type"])
        self.assertEqual((body["Message"], body["Subject"], body["MessageId"], body["Type"],
                          body["LocalUnsignedDelivery"], body["MessageAttributes"]),
                         ("m", "s", published["MessageId"], "Notification", True,
                          {"color": {"Type": "String", "Value": "red"}}))
        self.assertIsNone(header(notification, "x-amz-sns-rawdelivery"))
        raw = second.wait(1, kind="Notification")[0]
        self.assertEqual(raw["body"], "m")
        self.assertEqual(header(raw, "x-amz-sns-rawdelivery"), "true")
        self.assertEqual(header(raw, "x-quoravin-unsigned-sns"), "true")

    def test_http_endpoints_reach_only_this_host(self):
        topic = self.sns.create_topic(Name="reach")["TopicArn"]
        receiver = self.receiver()
        port = receiver.server.server_address[1]
        r53 = self.server.client("route53")
        zone = r53.create_hosted_zone(Name="reach.example.test", CallerReference="sns-reach")
        zone_id = zone["HostedZone"]["Id"]

        def point(name, address):
            r53.change_resource_record_sets(HostedZoneId=zone_id, ChangeBatch={"Changes": [{
                "Action": "UPSERT", "ResourceRecordSet": {
                    "Name": name, "Type": "A", "TTL": 60,
                    "ResourceRecords": [{"Value": address}]}}]})

        point("hooks.reach.example.test", "127.0.0.1")
        point("away.reach.example.test", "192.0.2.10")
        opted = {"LocalUnsignedDelivery": "true"}
        refused = ("InvalidParameter",
                   "Invalid parameter: Endpoint Reason: HTTP(S) endpoints must be on "
                   "127.0.0.0/8 or ::1, directly or through the server's own names")
        for endpoint in ("http://192.0.2.10/", "https://192.0.2.10:8443/hook",
                         "http://example.invalid/", f"http://away.reach.example.test:{port}/"):
            protocol = endpoint.split(":")[0]
            with self.subTest(endpoint=endpoint):
                self.assertEqual(self.run_.refusal(lambda: self.sns.subscribe(
                    TopicArn=topic, Protocol=protocol, Endpoint=endpoint, Attributes=opted)),
                    refused)
        self.assertEqual(self.sns.list_subscriptions_by_topic(TopicArn=topic)["Subscriptions"],
                         [])

        # A loopback address, and a name of the server's own zone that stands for one: both get
        # the confirmation and the notifications (the name is sent as the Host, never looked up
        # by the host's resolver).
        named = f"http://hooks.reach.example.test:{port}/named"
        self.sns.subscribe(TopicArn=topic, Protocol="http", Endpoint=receiver.url("/literal"),
                           Attributes=opted)
        self.sns.subscribe(TopicArn=topic, Protocol="http", Endpoint=named, Attributes=opted)
        confirmations = receiver.wait(2, kind="SubscriptionConfirmation")
        self.assertEqual(sorted(p["path"] for p in confirmations), ["/literal", "/named"])
        by_path = {p["path"]: p for p in confirmations}
        self.assertEqual(header(by_path["/named"], "host"), f"hooks.reach.example.test:{port}")
        for post in confirmations:
            self.sns.confirm_subscription(TopicArn=topic,
                                          Token=json.loads(post["body"])["Token"])
        self.sns.publish(TopicArn=topic, Message="first")
        first = receiver.wait(2, kind="Notification")
        self.assertEqual(sorted(p["path"] for p in first), ["/literal", "/named"])

        # The name moves off this host: the next attempt is refused, logged and failed, and
        # nothing more is posted to it.
        point("hooks.reach.example.test", "192.0.2.10")
        self.sns.publish(TopicArn=topic, Message="second")
        second = receiver.wait(3, kind="Notification")
        self.assertEqual([p["path"] for p in second[2:]], ["/literal"])
        deadline = time.monotonic() + 10
        while ("SNS HTTP delivery to" not in self.server.output()
               and time.monotonic() < deadline):
            time.sleep(0.05)
        self.assertRegex(self.server.output(),
                         r"SNS HTTP delivery to \S+ refused: 192\.0\.2\.10")
        self.assertEqual(len(receiver.wait(4, timeout=0, kind="Notification")), 3)

    def test_failures_are_retried_or_dead_lettered_by_class(self):
        topic = self.sns.create_topic(Name="flaky")["TopicArn"]
        flaky = self.receiver([500, 500, 200])
        self.confirmed_http(topic, flaky)
        dead_url, dead_arn = self.queue("flaky-dead")
        missing = self.receiver([404])
        self.confirmed_http(topic, missing,
                            RedrivePolicy=json.dumps({"deadLetterTargetArn": dead_arn}))
        moved = self.receiver([301])
        self.confirmed_http(topic, moved)
        published = self.sns.publish(TopicArn=topic, Message="m")

        attempts = flaky.wait(3, kind="Notification")
        self.assertEqual(len(attempts), 3)
        self.assertLess(attempts[2]["at"] - attempts[0]["at"], 1.0)
        dead = self.drain(dead_url, 1)
        self.assertEqual(len(dead), 1)
        envelope = json.loads(dead[0]["Body"])
        self.assertEqual((envelope["Type"], envelope["MessageId"], envelope["Message"]),
                         ("Notification", published["MessageId"], "m"))
        time.sleep(1.5)
        self.assertEqual(len(missing.wait(1, kind="Notification")), 1)
        self.assertEqual(len(moved.wait(1, kind="Notification")), 1)
        self.assertEqual(len(flaky.wait(3, kind="Notification")), 3)

    def test_a_receiver_slower_than_five_seconds_is_tried_again(self):
        topic = self.sns.create_topic(Name="slow")["TopicArn"]
        slow = self.receiver([200], delays=[6])
        self.confirmed_http(topic, slow)
        self.sns.publish(TopicArn=topic, Message="m")
        attempts = slow.wait(2, timeout=20, kind="Notification")
        self.assertEqual(len(attempts), 2)
        self.assertGreater(attempts[1]["at"] - attempts[0]["at"], 4.5)
        self.assertLess(attempts[1]["at"] - attempts[0]["at"], 7.0)
        time.sleep(1.5)
        self.assertEqual(len(slow.wait(2, kind="Notification")), 2)

    def test_fifo_topic_keeps_the_order_of_each_group(self):
        topic = self.sns.create_topic(Name="steps.fifo", Attributes={"FifoTopic": "true"})[
            "TopicArn"]
        url, arn = self.queue("steps.fifo", FifoQueue="true")
        self.sns.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=arn)
        for index in range(25):
            for group in ("a", "b"):
                self.sns.publish(TopicArn=topic, Message=f"{group}{index}", MessageGroupId=group,
                                 MessageDeduplicationId=f"{group}-{index}")
        messages = self.drain(url, 50, timeout=30)
        bodies = [json.loads(m["Body"])["Message"] for m in messages]
        self.assertEqual(len(bodies), 50)
        for group in ("a", "b"):
            self.assertEqual([b for b in bodies if b.startswith(group)],
                             [f"{group}{i}" for i in range(25)])


class SnsDeliveryKillTest(unittest.TestCase):
    WRITERS = 4
    PER_WRITER = 100
    KILL_AFTER = 60

    def test_publications_acknowledged_before_sigkill_are_delivered(self):
        server = start_on_free_port(lambda port: Server(port=port))
        try:
            sns, sqs = server.client("sns"), server.client("sqs")
            topic = sns.create_topic(Name="durable")["TopicArn"]
            url = sqs.create_queue(QueueName="durable")["QueueUrl"]
            sns.subscribe(TopicArn=topic, Protocol="sqs",
                          Endpoint=f"arn:aws:sqs:{REGION}:{ACCOUNT_ID}:durable",
                          Attributes={"RawMessageDelivery": "true"})
            acknowledged = set(kill_during_writes(
                server, "sns", lambda client, text: client.publish(TopicArn=topic, Message=text),
                self.WRITERS, self.PER_WRITER, self.KILL_AFTER))
            sqs = server.client("sqs")
            # An entry taken just before the kill is attempted again once its reservation ends.
            received, deadline = set(), time.monotonic() + 120
            while not acknowledged <= received and time.monotonic() < deadline:
                for message in sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                                   WaitTimeSeconds=1).get("Messages", []):
                    received.add(message["Body"])
                    sqs.delete_message(QueueUrl=url, ReceiptHandle=message["ReceiptHandle"])
            self.assertEqual(sorted(acknowledged - received), [])
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
