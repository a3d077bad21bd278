"""EventBridge publication and delivery with the AWS CLI and boto3: PutEvents to an SQS queue,
an SNS topic with an SQS subscriber, a Lambda function of the stand-in `docker` and a log group
(held until a Logs resource policy lets EventBridge in); the refusals of bad entries; the
emulator's own events (a catalog change of SNS, and with `api_events_to_eventbridge` the
CreateQueue call) on the default bus; every acknowledged event after a SIGKILL under load."""

import json
import os
import re
import shutil
import tempfile
import threading
import time
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import ACCOUNT_ID, REGIONS, Server, ServerTestCase, appended_lines
from iam_cli import aws_cli
from test_lambda_invoke import CONFIG, EngineServerTestCase, create
from test_logs_groups import error_of
from test_sqs_move_tasks import wait_for

REGION = REGIONS[0]
RULE_ARN = f"arn:aws:events:{REGION}:{ACCOUNT_ID}:rule/"
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


def queue_arn(sqs, name):
    url = sqs.create_queue(QueueName=name)["QueueUrl"]
    return url, sqs.get_queue_attributes(QueueUrl=url,
                                         AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]


def receive(sqs, url, want=1, patience=30):
    """The bodies of at least `want` messages of the queue (deleted), within `patience` s."""
    bodies, deadline = [], time.monotonic() + patience
    while len(bodies) < want and time.monotonic() < deadline:
        for message in sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                           WaitTimeSeconds=1).get("Messages", []):
            bodies.append(message["Body"])
            sqs.delete_message(QueueUrl=url, ReceiptHandle=message["ReceiptHandle"])
    return bodies


class EventsDeliveryTest(EngineServerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.events = cls.server.client("events")
        cls.sqs = cls.server.client("sqs")
        cls.unchecked = cls.server.client("events", parameter_validation=False)

    def cli(self, service, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       service, *arguments)

    def status(self):
        """The EventBridge delivery queue's counts, from the hub's operator status."""
        request = botocore.awsrequest.AWSRequest(
            method="GET", url=self.server.endpoint + "/_quoravin/observability/status")
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(
            self.server.access_key, self.server.secret_key), "iam", REGION).add_auth(request)
        prepared = request.prepare()
        _, _, body = self.server.request("GET", "/_quoravin/observability/status",
                                         headers=dict(prepared.headers))
        return json.loads(body)["sinks"]["eventbridge"]

    def test_the_cli_puts_an_event_that_reaches_a_queue_as_its_envelope(self):
        url, arn = queue_arn(self.sqs, "events-q1")
        self.cli("events", "put-rule", "--name", "r2", "--event-pattern",
                 '{"source":["my.app"],"detail":{"state":["ok"]}}')
        self.cli("events", "put-targets", "--rule", "r2", "--targets", f"Id=q1,Arn={arn}")
        reply = self.cli("events", "put-events", "--entries", json.dumps(
            [{"Source": "my.app", "DetailType": "t", "Detail": '{"state":"ok"}'},
             {"Source": "my.app", "DetailType": "t", "Detail": '{"state":"no"}'}]))
        self.assertEqual(reply["FailedEntryCount"], 0)
        self.assertEqual(len(reply["Entries"]), 2)
        event_id = reply["Entries"][0]["EventId"]
        self.assertRegex(event_id, UUID)
        received = self.cli("sqs", "receive-message", "--queue-url", url,
                            "--wait-time-seconds", "5")["Messages"]
        self.assertEqual(len(received), 1)
        body = received[0]["Body"]
        time_text = json.loads(body)["time"]
        self.assertRegex(time_text, TIME)
        self.assertEqual(body, json.dumps({
            "account": ACCOUNT_ID, "detail": {"state": "ok"}, "detail-type": "t",
            "id": event_id, "region": REGION, "resources": [], "source": "my.app",
            "time": time_text, "version": "0"}, separators=(",", ":")))
        # The entry that matched nothing went nowhere.
        self.sqs.delete_message(QueueUrl=url, ReceiptHandle=received[0]["ReceiptHandle"])
        self.assertEqual(receive(self.sqs, url, patience=2), [])

    def test_a_topic_and_a_function_receive_the_envelope(self):
        work = tempfile.mkdtemp(prefix="events-lambda-")
        self.addCleanup(shutil.rmtree, work, True)
        kept = os.path.join(work, "events.jsonl")
        lam = self.server.client("lambda", **CONFIG)
        function = create(lam, "events-sink", "app.keep", Timeout=10,
                          Environment={"Variables": {"KEEP": kept}})["FunctionArn"]
        sns = self.server.client("sns")
        topic = sns.create_topic(Name="events-topic")["TopicArn"]
        subscriber_url, subscriber = queue_arn(self.sqs, "events-subscriber")
        sns.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=subscriber,
                      Attributes={"RawMessageDelivery": "true"})
        self.events.put_rule(Name="fanned", EventPattern='{"source":["fan.app"]}')
        self.events.put_targets(Rule="fanned", Targets=[
            {"Id": "topic", "Arn": topic}, {"Id": "function", "Arn": function}])
        reply = self.events.put_events(Entries=[
            {"Source": "fan.app", "DetailType": "fan", "Detail": '{"n":1}',
             "Resources": ["arn:aws:s3:::b"]}])
        event_id = reply["Entries"][0]["EventId"]

        [raw] = receive(self.sqs, subscriber_url)
        via_topic = json.loads(raw)
        self.assertEqual((via_topic["id"], via_topic["source"], via_topic["detail"],
                          via_topic["resources"]), (event_id, "fan.app", {"n": 1},
                                                    ["arn:aws:s3:::b"]))
        self.assertTrue(wait_for(lambda: appended_lines.json_lines(kept), 60))
        invoked = appended_lines.json_lines(kept)
        self.assertEqual(invoked, [via_topic])

    def test_a_log_group_receives_once_a_resource_policy_lets_eventbridge_in(self):
        logs = self.server.client("logs")
        group_arn = f"arn:aws:logs:{REGION}:{ACCOUNT_ID}:log-group:"
        for group in ("/events/open", "/events/held"):
            logs.create_log_group(logGroupName=group)
        logs.put_resource_policy(policyName="open", policyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Allow", "Principal": {"Service": "events.amazonaws.com"},
                "Action": "logs:PutLogEvents", "Resource": group_arn + "/events/open:*"}]}))
        self.events.put_rule(Name="logged", EventPattern='{"source":["log.app"]}')
        self.events.put_targets(Rule="logged", Targets=[
            {"Id": "open", "Arn": group_arn + "/events/open"},
            {"Id": "held", "Arn": group_arn + "/events/held:*"}])
        event_id = self.events.put_events(Entries=[
            {"Source": "log.app", "DetailType": "d", "Detail": "{}"}])["Entries"][0]["EventId"]

        def messages(group):
            try:
                found = logs.get_log_events(logGroupName=group, logStreamName="eventbridge",
                                            startFromHead=True)["events"]
            except logs.exceptions.ResourceNotFoundException:
                return []
            return [json.loads(event["message"]) for event in found]

        opened = wait_for(lambda: messages("/events/open"), 30)
        self.assertEqual([event["id"] for event in opened], [event_id])
        # Without a policy the item waits, retried, and nothing reaches the group.
        self.assertTrue(wait_for(lambda: self.status()["pending"] >= 1, 30))
        time.sleep(1)
        self.assertEqual(messages("/events/held"), [])
        logs.put_resource_policy(policyName="held", policyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Allow", "Principal": {"Service": "events.amazonaws.com"},
                "Action": "logs:PutLogEvents", "Resource": group_arn + "/events/held:*",
                "Condition": {"ArnEquals": {"aws:SourceArn": RULE_ARN + "logged"}}}]}))
        held = wait_for(lambda: messages("/events/held"), 40)
        self.assertEqual([event["id"] for event in held], [event_id])
        self.assertEqual([event["id"] for event in messages("/events/open")], [event_id])

    def test_bad_entries_get_exact_errors(self):
        reply = self.events.put_events(Entries=[
            {"Source": "aws.s3", "DetailType": "d", "Detail": "{}"},
            {"Source": "my.app", "DetailType": "d", "Detail": "[]"},
            {"Source": "my.app", "DetailType": "d", "Detail": "{}", "EventBusName": "nowhere"},
            {"Source": "my.app", "DetailType": "d", "Detail": "{}"}])
        self.assertEqual(reply["FailedEntryCount"], 3)
        self.assertEqual(reply["Entries"][:3], [
            {"ErrorCode": "NotAuthorizedForSourceException",
             "ErrorMessage": "Reserved sources require a trusted internal producer"},
            {"ErrorCode": "InvalidArgument",
             "ErrorMessage": "Parameter Detail is not valid. Reason: Detail is malformed."},
            {"ErrorCode": "ResourceNotFoundException",
             "ErrorMessage": "Event bus nowhere does not exist."}])
        self.assertRegex(reply["Entries"][3]["EventId"], UUID)
        entry = {"Source": "my.app", "DetailType": "d", "Detail": "{}"}
        self.assertEqual(error_of(self.unchecked.put_events, Entries=[entry] * 11),
                         ("ValidationException", "Entries must contain between 1 and 10 events"))
        self.assertEqual(error_of(self.unchecked.put_events, Entries=[]),
                         ("ValidationException", "Entries must contain between 1 and 10 events"))

    def test_a_catalog_change_of_sns_reaches_a_rule_on_the_default_bus(self):
        url, arn = queue_arn(self.sqs, "events-internal")
        self.events.put_rule(Name="internal", EventPattern=json.dumps(
            {"source": [{"prefix": "quoravin."}],
             "detail-type": ["Catalog Configuration Changed"]}))
        self.events.put_targets(Rule="internal", Targets=[{"Id": "q", "Arn": arn}])
        self.cli("sns", "create-topic", "--name", "t")
        topic = f"arn:aws:sns:{REGION}:{ACCOUNT_ID}:t"

        def from_sns():
            return [event for event in map(json.loads, receive(self.sqs, url, patience=1))
                    if event["source"] == "quoravin.sns"]

        found = wait_for(from_sns, 60)
        self.assertEqual(len(found), 1, found)
        self.assertEqual((found[0]["detail-type"], found[0]["region"], found[0]["account"]),
                         ("Catalog Configuration Changed", REGION, ACCOUNT_ID))
        self.assertIn(topic, found[0]["resources"])
        self.events.remove_targets(Rule="internal", Ids=["q"])


class ApiCallsOnTheBusTest(ServerTestCase):
    server_config = {"observability": {"api_events_to_eventbridge": True}}

    def test_a_rule_receives_the_create_queue_call(self):
        events, sqs = self.server.client("events"), self.server.client("sqs")
        url, arn = queue_arn(sqs, "api-calls")
        events.put_rule(Name="calls", EventPattern=json.dumps(
            {"detail-type": ["AWS API Call via CloudTrail"], "source": ["quoravin.sqs"]}))
        events.put_targets(Rule="calls", Targets=[{"Id": "q", "Arn": arn}])
        sqs.create_queue(QueueName="watched")
        calls = []

        def created():
            calls.extend(json.loads(body) for body in receive(sqs, url, patience=1))
            return [call for call in calls if call["detail"]["eventName"] == "CreateQueue"
                    and call["detail"]["requestParameters"].get("QueueName") == "watched"]

        found = wait_for(created, 60)
        self.assertEqual(len(found), 1, calls)
        self.assertEqual((found[0]["source"], found[0]["detail-type"], found[0]["region"]),
                         ("quoravin.sqs", "AWS API Call via CloudTrail", REGION))


class KilledDuringPublicationTest(unittest.TestCase):
    def test_every_acknowledged_event_arrives_after_a_restart(self):
        server = Server()
        self.addCleanup(server.close)
        server.start()
        sqs = server.client("sqs")
        url, arn = queue_arn(sqs, "killed")
        events = server.client("events")
        events.put_rule(Name="kept", EventPattern='{"source":["load.app"]}')
        events.put_targets(Rule="kept", Targets=[{"Id": "q", "Arn": arn}])
        acknowledged, lock, stop = set(), threading.Lock(), threading.Event()

        def publisher():
            client = server.client("events", connect_timeout=2, read_timeout=30)
            while not stop.is_set():
                try:
                    reply = client.put_events(Entries=[
                        {"Source": "load.app", "DetailType": "d", "Detail": "{}"}] * 5)
                except Exception:  # the server is gone
                    return
                with lock:
                    acknowledged.update(entry["EventId"] for entry in reply["Entries"])

        threads = [threading.Thread(target=publisher) for _ in range(8)]
        for thread in threads:
            thread.start()
        self.assertTrue(wait_for(lambda: len(acknowledged) >= 400, 120))
        server.process.kill()
        server.process.wait()
        stop.set()
        for thread in threads:
            thread.join(timeout=60)
        server.start()
        sqs = server.client("sqs")
        arrived = set()

        def all_arrived():
            arrived.update(json.loads(body)["id"] for body in receive(sqs, url, want=10 ** 6,
                                                                       patience=2))
            return acknowledged <= arrived

        self.assertTrue(wait_for(all_arrived, 120),
                        f"{len(acknowledged - arrived)} of {len(acknowledged)} never arrived")


if __name__ == "__main__":
    unittest.main()
