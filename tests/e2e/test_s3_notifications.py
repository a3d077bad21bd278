"""S3 event notifications end to end with boto3 and the AWS CLI: a queue of the account and
region gets the record of each kind of change under its prefix (put, copy, multipart completion,
a versioned delete, tagging) and nothing for other keys; a topic whose policy lets S3 publish
passes the same message to a raw SQS subscription; a function that lets S3 invoke it gets it
(the stand-in `docker`); with EventBridge on, a rule on the default bus sends the event to a
queue. Refused configurations store nothing and answer their exact errors; under enforcement
"all" a queue must take the configuring caller's own messages."""

import json
import os
import re
import shutil
import tempfile
import time
import unittest

from harness import ACCOUNT_ID, REGIONS, appended_lines
from iam_cli import aws_cli
from test_events_delivery import queue_arn, receive
from test_lambda_invoke import CONFIG, EngineServerTestCase, create
from test_s3_buckets import BucketServer
from test_sqs_move_tasks import wait_for

REGION = REGIONS[0]
SEQUENCER = re.compile(r"^[0-9A-F]{32}$")
NS = 'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"'
DENIED = ("AccessDenied", "S3 delivery destination permission denied")


def compact(value):
    """The JSON text with members in byte order and no white space, as the server writes it."""
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def records(bodies):
    return [json.loads(body)["Records"][0] for body in bodies]


class NotificationsTest(EngineServerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s3 = cls.server.client("s3")
        cls.sqs = cls.server.client("sqs")

    def cli(self, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments)

    signed = BucketServer.signed

    def test_a_queue_gets_a_record_for_each_change_under_its_prefix(self):
        url, arn = queue_arn(self.sqs, "s3n-changes")
        self.s3.create_bucket(Bucket="changes")
        self.s3.put_bucket_versioning(Bucket="changes",
                                      VersioningConfiguration={"Status": "Enabled"})
        prefix = {"Key": {"FilterRules": [{"Name": "prefix", "Value": "up/"}]}}
        configuration = {"QueueConfigurations": [
            {"Id": "created", "QueueArn": arn, "Events": ["s3:ObjectCreated:*"],
             "Filter": prefix},
            {"Id": "others", "QueueArn": arn,
             "Events": ["s3:ObjectRemoved:*", "s3:ObjectTagging:*"], "Filter": prefix}]}
        self.s3.put_bucket_notification_configuration(
            Bucket="changes", NotificationConfiguration=configuration)
        stored = self.s3.get_bucket_notification_configuration(Bucket="changes")
        stored.pop("ResponseMetadata")
        self.assertEqual(stored, configuration)

        started = time.monotonic()
        put = self.s3.put_object(Bucket="changes", Key="up/a b.txt", Body=b"hello")
        [body] = receive(self.sqs, url, patience=10)
        self.assertLess(time.monotonic() - started, 2.5)
        self.assertEqual(body, compact(json.loads(body)))
        [record] = records([body])
        self.assertEqual(record["eventName"], "ObjectCreated:Put")
        self.assertEqual(record["awsRegion"], REGION)
        self.assertEqual(record["userIdentity"], {"principalId": f"arn:aws:iam::{ACCOUNT_ID}:root"})
        self.assertEqual(record["s3"]["configurationId"], "created")
        self.assertEqual(record["s3"]["bucket"]["arn"], "arn:aws:s3:::changes")
        obj = record["s3"]["object"]
        self.assertEqual((obj["key"], obj["eTag"], obj["size"], obj["versionId"]),
                         ("up/a+b.txt", put["ETag"].strip('"'), 5, put["VersionId"]))
        self.assertRegex(obj["sequencer"], SEQUENCER)

        # Each later change of the key comes with its own name and a greater sequencer.
        steps = [
            ("ObjectCreated:Copy", lambda: self.s3.copy_object(
                Bucket="changes", Key="up/copy", CopySource={"Bucket": "changes",
                                                             "Key": "up/a b.txt"})),
            ("ObjectCreated:CompleteMultipartUpload", self.complete_upload),
            ("ObjectTagging:Put", lambda: self.s3.put_object_tagging(
                Bucket="changes", Key="up/a b.txt",
                Tagging={"TagSet": [{"Key": "t", "Value": "1"}]})),
            ("ObjectRemoved:DeleteMarkerCreated", lambda: self.s3.delete_object(
                Bucket="changes", Key="up/a b.txt")),
        ]
        sequencers = [obj["sequencer"]]
        for name, step in steps:
            with self.subTest(name):
                self.s3.put_object(Bucket="changes", Key="elsewhere/x", Body=b"ignored")
                step()
                [record] = records(receive(self.sqs, url, patience=10))
                self.assertEqual(record["eventName"], name)
                if record["s3"]["object"]["key"] == "up/a+b.txt":
                    sequencers.append(record["s3"]["object"]["sequencer"])
        self.assertEqual(sequencers, sorted(set(sequencers)))
        self.assertEqual(len(sequencers), 3)
        self.assertEqual(receive(self.sqs, url, patience=2), [])

    def test_record_keys_are_form_encoded_with_their_slashes_kept(self):
        url, arn = queue_arn(self.sqs, "s3n-keys")
        self.s3.create_bucket(Bucket="encoded-keys")
        self.s3.put_bucket_notification_configuration(
            Bucket="encoded-keys", NotificationConfiguration={"QueueConfigurations": [
                {"Id": "keys", "QueueArn": arn, "Events": ["s3:ObjectCreated:Put"]}]})
        cases = [
            ("dir one/sub/my+file 1.txt", "dir+one/sub/my%2Bfile+1.txt"),
            ("photos/2024/big.jpg", "photos/2024/big.jpg"),
            ("a%b/é&c=d.txt", "a%25b/%C3%A9%26c%3Dd.txt"),
        ]
        for key, expected in cases:
            with self.subTest(key):
                self.s3.put_object(Bucket="encoded-keys", Key=key, Body=b"x")
                [record] = records(receive(self.sqs, url, patience=10))
                self.assertEqual(record["s3"]["object"]["key"], expected)

    def complete_upload(self):
        upload = self.s3.create_multipart_upload(Bucket="changes", Key="up/parts")["UploadId"]
        part = self.s3.upload_part(Bucket="changes", Key="up/parts", UploadId=upload,
                                   PartNumber=1, Body=b"part")
        self.s3.complete_multipart_upload(
            Bucket="changes", Key="up/parts", UploadId=upload,
            MultipartUpload={"Parts": [{"PartNumber": 1, "ETag": part["ETag"]}]})

    def test_the_cli_stores_and_reads_a_configuration(self):
        url, arn = queue_arn(self.sqs, "s3n-cli")
        self.cli("s3api", "create-bucket", "--bucket", "by-cli")
        configuration = {"QueueConfigurations": [
            {"Id": "cli", "QueueArn": arn, "Events": ["s3:ObjectCreated:Put"]}]}
        self.cli("s3api", "put-bucket-notification-configuration", "--bucket", "by-cli",
                 "--notification-configuration", json.dumps(configuration))
        self.assertEqual(self.cli("s3api", "get-bucket-notification-configuration",
                                  "--bucket", "by-cli"), configuration)
        work = tempfile.mkdtemp(prefix="s3n-cli-")
        self.addCleanup(shutil.rmtree, work, True)
        path = os.path.join(work, "body")
        with open(path, "wb") as out:
            out.write(b"from the cli")
        self.cli("s3api", "put-object", "--bucket", "by-cli", "--key", "é.txt", "--body", path)
        [record] = records(receive(self.sqs, url, patience=10))
        self.assertEqual((record["eventName"], record["s3"]["object"]["key"],
                          record["s3"]["object"]["size"], record["s3"]["object"]["versionId"]),
                         ("ObjectCreated:Put", "%C3%A9.txt", 12, None))

    def test_a_topic_that_lets_s3_publish_passes_the_message_on(self):
        sns = self.server.client("sns")
        topic = sns.create_topic(Name="s3n-topic")["TopicArn"]
        url, subscriber = queue_arn(self.sqs, "s3n-subscriber")
        sns.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=subscriber,
                      Attributes={"RawMessageDelivery": "true"})
        sns.set_topic_attributes(TopicArn=topic, AttributeName="Policy", AttributeValue=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Allow", "Principal": {"Service": "s3.amazonaws.com"},
                "Action": "sns:Publish", "Resource": topic,
                "Condition": {"ArnLike": {"aws:SourceArn": "arn:aws:s3:::via-topic"},
                              "StringEquals": {"aws:SourceAccount": ACCOUNT_ID}}}]}))
        self.s3.create_bucket(Bucket="via-topic")
        self.s3.put_bucket_notification_configuration(
            Bucket="via-topic", NotificationConfiguration={"TopicConfigurations": [
                {"Id": "t", "TopicArn": topic, "Events": ["s3:ObjectCreated:*"]}]})
        self.s3.put_object(Bucket="via-topic", Key="k", Body=b"x")
        [body] = receive(self.sqs, url, patience=10)
        self.assertEqual(body, compact(json.loads(body)))
        [record] = records([body])
        self.assertEqual((record["eventName"], record["s3"]["configurationId"],
                          record["s3"]["bucket"]["name"], record["s3"]["object"]["key"]),
                         ("ObjectCreated:Put", "t", "via-topic", "k"))

    def test_a_function_that_lets_s3_invoke_it_gets_the_message(self):
        work = tempfile.mkdtemp(prefix="s3n-lambda-")
        self.addCleanup(shutil.rmtree, work, True)
        kept = os.path.join(work, "events.jsonl")
        lam = self.server.client("lambda", **CONFIG)
        function = create(lam, "s3n-sink", "app.keep", Timeout=10,
                          Environment={"Variables": {"KEEP": kept}})["FunctionArn"]
        self.cli("lambda", "add-permission", "--function-name", "s3n-sink", "--statement-id",
                 "s3", "--action", "lambda:InvokeFunction", "--principal", "s3.amazonaws.com",
                 "--source-arn", "arn:aws:s3:::to-function")
        self.s3.create_bucket(Bucket="to-function")
        self.s3.put_bucket_notification_configuration(
            Bucket="to-function", NotificationConfiguration={"LambdaFunctionConfigurations": [
                {"Id": "f", "LambdaFunctionArn": function, "Events": ["s3:ObjectCreated:*"]}]})
        put = self.s3.put_object(Bucket="to-function", Key="in/k", Body=b"xyz")

        self.assertTrue(wait_for(lambda: appended_lines.json_lines(kept), 60))
        [event] = appended_lines.json_lines(kept)
        [record] = event["Records"]
        self.assertEqual((record["eventName"], record["s3"]["configurationId"],
                          record["s3"]["object"]["key"], record["s3"]["object"]["eTag"]),
                         ("ObjectCreated:Put", "f", "in/k", put["ETag"].strip('"')))

    def test_eventbridge_gets_the_event_with_the_account_and_the_plain_key(self):
        url, arn = queue_arn(self.sqs, "s3n-bus")
        events = self.server.client("events")
        events.put_rule(Name="s3-created", EventPattern=json.dumps(
            {"source": ["aws.s3"], "detail-type": ["Object Created"]}))
        events.put_targets(Rule="s3-created", Targets=[{"Id": "q", "Arn": arn}])
        self.s3.create_bucket(Bucket="to-bus")
        self.s3.put_bucket_notification_configuration(
            Bucket="to-bus", NotificationConfiguration={"EventBridgeConfiguration": {}})
        self.assertEqual(self.s3.get_bucket_notification_configuration(Bucket="to-bus")[
            "EventBridgeConfiguration"], {})
        self.s3.put_object(Bucket="to-bus", Key="a b/c", Body=b"1")
        # A removal is an "Object Deleted" event, which the rule leaves out.
        self.s3.delete_object(Bucket="to-bus", Key="a b/c")
        [body] = receive(self.sqs, url, patience=15)
        event = json.loads(body)
        self.assertEqual((event["account"], event["region"], event["source"],
                          event["detail-type"], event["resources"]),
                         (ACCOUNT_ID, REGION, "aws.s3", "Object Created", ["arn:aws:s3:::to-bus"]))
        self.assertEqual(event["detail"]["bucket"], {"name": "to-bus"})
        self.assertEqual(event["detail"]["object"]["key"], "a b/c")
        self.assertRegex(event["detail"]["object"]["sequencer"], SEQUENCER)
        self.assertEqual(receive(self.sqs, url, patience=2), [])

    def test_refused_configurations_store_nothing(self):
        _, arn = queue_arn(self.sqs, "s3n-kept")
        sns = self.server.client("sns")
        topic = sns.create_topic(Name="s3n-closed")["TopicArn"]
        lam = self.server.client("lambda", **CONFIG)
        function = create(lam, "s3n-closed", "app.echo")["FunctionArn"]
        fifo_url = self.sqs.create_queue(QueueName="s3n.fifo",
                                         Attributes={"FifoQueue": "true"})["QueueUrl"]
        fifo_arn = self.sqs.get_queue_attributes(QueueUrl=fifo_url, AttributeNames=["QueueArn"])[
            "Attributes"]["QueueArn"]
        self.s3.create_bucket(Bucket="strict-notes")
        kept = {"QueueConfigurations": [
            {"Id": "kept", "QueueArn": arn, "Events": ["s3:ObjectCreated:*"]}]}
        self.s3.put_bucket_notification_configuration(Bucket="strict-notes",
                                                      NotificationConfiguration=kept)

        def queue(queue_arn, events=("s3:ObjectCreated:*",), rules=None):
            entry = {"QueueArn": queue_arn, "Events": list(events)}
            if rules:
                entry["Filter"] = {"Key": {"FilterRules": rules}}
            return {"QueueConfigurations": [entry]}

        cases = [
            ("a topic without a statement for S3", {"TopicConfigurations": [
                {"TopicArn": topic, "Events": ["s3:ObjectCreated:*"]}]}, 403, *DENIED),
            ("a function without the S3 permission", {"LambdaFunctionConfigurations": [
                {"LambdaFunctionArn": function, "Events": ["s3:ObjectCreated:*"]}]}, 403, *DENIED),
            ("a FIFO queue", queue(fifo_arn), 400, "InvalidArgument",
             "Only standard same-instance destinations are supported"),
            ("another region's queue", queue(arn.replace(REGION, REGIONS[1])), 400,
             "InvalidArgument",
             "Notification destination must be in same configured region and account"),
            ("overlapping filters", {"QueueConfigurations": [
                {"QueueArn": arn, "Events": ["s3:ObjectCreated:*"]},
                {"QueueArn": arn, "Events": ["s3:ObjectCreated:Put"]}]}, 400, "InvalidArgument",
             "Overlapping notification filters"),
            ("a filter named Prefix", queue(arn, rules=[{"Name": "Prefix", "Value": "a/"}]), 400,
             "InvalidArgument", "Invalid filter name"),
            ("an unknown event", queue(arn, events=["s3:ObjectCreated:Everything"]), 400,
             "InvalidArgument", "Unsupported notification event"),
        ]
        for label, configuration, status, code, message in cases:
            with self.subTest(label):
                with self.assertRaises(self.s3.exceptions.ClientError) as caught:
                    self.s3.put_bucket_notification_configuration(
                        Bucket="strict-notes", NotificationConfiguration=configuration)
                reply = caught.exception.response
                self.assertEqual((reply["ResponseMetadata"]["HTTPStatusCode"],
                                  reply["Error"]["Code"], reply["Error"]["Message"]),
                                 (status, code, message))
        status, _, reply = self.signed(
            "PUT", "/strict-notes?notification",
            body=b'<!DOCTYPE x [<!ENTITY e "e">]><NotificationConfiguration/>')
        self.assertEqual(status, 400, reply)
        self.assertIn(b"<Message>Invalid XML</Message>", reply)
        status, _, reply = self.signed("DELETE", "/strict-notes?notification")
        self.assertEqual(status, 501, reply)
        self.assertIn(b"Operation is not supported", reply)
        stored = self.s3.get_bucket_notification_configuration(Bucket="strict-notes")
        stored.pop("ResponseMetadata")
        self.assertEqual(stored, kept)

    def test_an_empty_configuration_turns_notifications_off(self):
        url, arn = queue_arn(self.sqs, "s3n-off")
        self.s3.create_bucket(Bucket="switched")
        self.s3.put_bucket_notification_configuration(
            Bucket="switched", NotificationConfiguration={"QueueConfigurations": [
                {"QueueArn": arn, "Events": ["s3:ObjectCreated:*"]}]})
        self.s3.put_object(Bucket="switched", Key="on", Body=b"1")
        [record] = records(receive(self.sqs, url, patience=10))
        self.assertTrue(record["s3"]["configurationId"].startswith("auto-"))
        self.s3.put_bucket_notification_configuration(Bucket="switched",
                                                      NotificationConfiguration={})
        self.assertNotIn("QueueConfigurations",
                         self.s3.get_bucket_notification_configuration(Bucket="switched"))
        self.s3.put_object(Bucket="switched", Key="off", Body=b"1")
        self.assertEqual(receive(self.sqs, url, patience=2), [])


class NotificationRightsTest(BucketServer, unittest.TestCase):
    """Under enforcement "all" a user whose policies cover her own bucket only may point its
    notifications at the queues she may send to, and at no other."""
    with_user = True

    def test_a_queue_takes_notifications_only_from_a_caller_who_may_send_to_it(self):
        root_sqs = self.client("sqs")
        _, closed = queue_arn(root_sqs, "s3n-root-inbox")
        open_url, opened = queue_arn(root_sqs, "s3n-user-inbox")
        iam = self.client("iam")
        iam.put_user_policy(UserName="ursula", PolicyName="own", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": "s3:*",
                 "Resource": ["arn:aws:s3:::ursula-notes", "arn:aws:s3:::ursula-notes/*"]},
                {"Effect": "Allow", "Action": "sqs:SendMessage", "Resource": opened}]}))
        s3 = self.client("s3", caller=self.user)
        s3.create_bucket(Bucket="ursula-notes")

        def configuration(*arns):
            return {"QueueConfigurations": [
                {"Id": f"q{index}", "QueueArn": arn, "Events": ["s3:ObjectCreated:*"],
                 "Filter": {"Key": {"FilterRules": [{"Name": "prefix", "Value": f"q{index}/"}]}}}
                for index, arn in enumerate(arns)]}

        for label, arns in (("the root's queue", [closed]),
                            ("one of two queues", [opened, closed])):
            with self.subTest(label):
                with self.assertRaises(s3.exceptions.ClientError) as caught:
                    s3.put_bucket_notification_configuration(
                        Bucket="ursula-notes", NotificationConfiguration=configuration(*arns))
                reply = caught.exception.response
                self.assertEqual((reply["ResponseMetadata"]["HTTPStatusCode"],
                                  reply["Error"]["Code"], reply["Error"]["Message"]),
                                 (400, "InvalidArgument",
                                  "Unable to validate the following destination configurations"))
                self.assertNotIn("QueueConfigurations",
                                 s3.get_bucket_notification_configuration(Bucket="ursula-notes"))

        s3.put_bucket_notification_configuration(Bucket="ursula-notes",
                                                 NotificationConfiguration=configuration(opened))
        s3.put_object(Bucket="ursula-notes", Key="q0/mine", Body=b"1")
        [record] = records(receive(root_sqs, open_url, patience=15))
        self.assertEqual((record["s3"]["bucket"]["name"], record["s3"]["object"]["key"]),
                         ("ursula-notes", "q0/mine"))


if __name__ == "__main__":
    unittest.main()
