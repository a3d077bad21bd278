"""Kinesis Data Streams and DynamoDB Kinesis streaming destinations end to end: `aws kinesis`
creates, lists, describes and reads one-shard streams; a table's destination streams its puts,
updates and deletes into one as compact JSON records, and ends with the table; listings page
through 150 streams with boto3's paginator and the CLI; bad requests get their exact errors and
change nothing; nothing of it is kept over a restart."""

import base64
import hashlib
import json
import re
import shutil
import time
import unittest

import botocore.exceptions

from harness import ACCOUNT_ID, ServerTestCase
from test_authorization import EnforcedServer
from test_dynamodb_tables import EAST, EU, TableClients

ORDERS_ARN = f"arn:aws:kinesis:{EAST}:{ACCOUNT_ID}:stream/orders"
SHARD = "shardId-000000000000"


def refusal(test, call):
    with test.assertRaises(botocore.exceptions.ClientError) as caught:
        call()
    error = caught.exception.response["Error"]
    return error["Code"], error["Message"]


class Cli(TableClients):
    def cli(self, *arguments):
        """The CLI's parsed reply, or None for an empty one (CreateStream, DeleteStream)."""
        status, out, err = self.aws(*arguments)
        self.assertEqual(status, 0, err)
        return json.loads(out) if out.strip() else None


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class KinesisCliTest(Cli, ServerTestCase):
    # The shipped settings: calls are decided and recorded, not refused, so an operation that
    # is not served reaches the endpoint.
    server_config = None

    def test_a_stream_through_the_cli(self):
        # Its own server: the first stream created and the first token issued are its own.
        self.cli("kinesis", "create-stream", "--stream-name", "orders", "--shard-count", "1")
        status, _, err = self.aws("kinesis", "wait", "stream-exists", "--stream-name", "orders")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.cli("kinesis", "list-streams")["StreamNames"], ["orders"])
        listed = self.cli("kinesis", "list-streams", "--no-paginate")
        self.assertEqual((listed["StreamNames"], listed["HasMoreStreams"]), (["orders"], False))
        summary = self.aws_json(
            "kinesis", "describe-stream-summary", "--stream-name", "orders", "--query",
            "StreamDescriptionSummary.[StreamStatus,OpenShardCount,RetentionPeriodHours]")
        self.assertEqual(summary, ["ACTIVE", 1, 24])
        described = self.aws_json("kinesis", "describe-stream", "--stream-name", "orders")
        self.assertEqual(described["StreamDescription"]["StreamARN"], ORDERS_ARN)
        self.assertEqual(described["StreamDescription"]["Shards"][0]["ShardId"], SHARD)
        self.assertEqual(self.aws_json("kinesis", "list-shards", "--stream-name", "orders")
                         ["Shards"][0]["HashKeyRange"]["EndingHashKey"], str(2**128 - 1))
        token = self.aws_json("kinesis", "get-shard-iterator", "--stream-name", "orders",
                              "--shard-id", SHARD, "--shard-iterator-type",
                              "TRIM_HORIZON")["ShardIterator"]
        self.assertEqual(token, "local-1-1")
        read = self.aws_json("kinesis", "get-records", "--shard-iterator", token)
        self.assertEqual(read["Records"], [])
        self.assertEqual(read["MillisBehindLatest"], 0)
        self.assertEqual(read["NextShardIterator"], "local-1-2")
        # A record-writing operation is not served, and the refusal names it.
        status, _, err = self.aws("kinesis", "put-record", "--stream-name", "orders", "--data",
                                  "eA==", "--partition-key", "k")
        self.assertNotEqual(status, 0)
        self.assertIn("(UnknownOperationException) when calling the PutRecord operation: "
                      "Operation PutRecord is not served\n", err)
        for call, name in [
            (lambda kinesis: kinesis.put_record(StreamName="orders", Data=b"x", PartitionKey="k"),
             "PutRecord"),
            (lambda kinesis: kinesis.put_records(
                StreamName="orders", Records=[{"Data": b"x", "PartitionKey": "k"}]), "PutRecords"),
        ]:
            code, message = refusal(self, lambda: call(self.server.client("kinesis")))
            self.assertEqual((code, message),
                             ("UnknownOperationException", f"Operation {name} is not served"))
        # Streams live in memory only: a restart leaves none.
        self.cli("kinesis", "create-stream", "--stream-name", "kept", "--shard-count", "1")
        self.server.stop()
        self.server.start()
        self.assertEqual(self.cli("kinesis", "list-streams")["StreamNames"], [])
        code, message = refusal(self, lambda: self.server.client("kinesis").describe_stream(
            StreamName="orders"))
        self.assertEqual((code, message), ("ResourceNotFoundException", "Stream does not exist"))
        self.cli("kinesis", "create-stream", "--stream-name", "orders", "--shard-count", "1")
        self.cli("kinesis", "delete-stream", "--stream-name", "orders")
        self.assertEqual(self.aws_json("kinesis", "list-streams")["StreamNames"], [])
        code, message = refusal(
            self, lambda: self.server.client("kinesis").get_records(ShardIterator=token))
        self.assertEqual((code, message), ("InvalidArgumentException", "Invalid shard iterator"))


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class KinesisTest(Cli, ServerTestCase):

    def kinesis(self, region=EAST):
        return self.server.client("kinesis", region=region)

    def stream(self, name):
        self.kinesis().create_stream(StreamName=name, ShardCount=1)
        return f"arn:aws:kinesis:{EAST}:{ACCOUNT_ID}:stream/{name}"

    def table(self, name, key_type="S"):
        self.client().create_table(
            TableName=name, BillingMode="PAY_PER_REQUEST",
            AttributeDefinitions=[{"AttributeName": "Id", "AttributeType": key_type}],
            KeySchema=[{"AttributeName": "Id", "KeyType": "HASH"}])
        self.client().get_waiter("table_exists").wait(
            TableName=name, WaiterConfig={"Delay": 1, "MaxAttempts": 60})

    def records(self, arn, count, wait=30):
        """The stream's records from its start, once `count` have arrived (bounded poll)."""
        kinesis = self.kinesis()
        deadline = time.monotonic() + wait
        while True:
            token = kinesis.get_shard_iterator(StreamARN=arn, ShardId=SHARD,
                                               ShardIteratorType="TRIM_HORIZON")["ShardIterator"]
            got = kinesis.get_records(ShardIterator=token)["Records"]
            if len(got) >= count or time.monotonic() > deadline:
                return got
            time.sleep(0.1)

    def test_table_changes_reach_the_stream(self):
        arn = self.stream("music-changes")
        self.table("Music")
        enabled = self.aws_json("dynamodb", "enable-kinesis-streaming-destination",
                                "--table-name", "Music", "--stream-arn", arn)
        self.assertEqual(enabled["DestinationStatus"], "ENABLING")
        self.assertEqual(enabled["StreamArn"], arn)
        dynamodb = self.client()
        dynamodb.get_waiter("kinesis_streaming_destination_active").wait(
            TableName="Music", WaiterConfig={"Delay": 1, "MaxAttempts": 30})
        dynamodb.put_item(TableName="Music", Item={"Id": {"S": "a"}, "Plays": {"N": "1"}})
        # An identical put is no change and makes no record.
        dynamodb.put_item(TableName="Music", Item={"Id": {"S": "a"}, "Plays": {"N": "1"}})
        dynamodb.update_item(TableName="Music", Key={"Id": {"S": "a"}},
                             UpdateExpression="SET Plays = :p",
                             ExpressionAttributeValues={":p": {"N": "2"}})
        dynamodb.delete_item(TableName="Music", Key={"Id": {"S": "a"}})
        got = self.records(arn, 3)
        self.assertEqual(len(got), 3)
        key_digest = hashlib.sha256(b'{"Id":{"S":"a"}}').hexdigest()
        prefixes = set()
        for number, (record, event) in enumerate(zip(got, ["INSERT", "MODIFY", "REMOVE"]), 1):
            data = record["Data"]
            document = json.loads(data)
            self.assertEqual(data.decode(), json.dumps(document, sort_keys=True,
                                                       separators=(",", ":")))
            self.assertEqual(document["eventName"], event)
            # The destination's own format, not a Streams record: the table by name, the
            # format, and who made the change (a user here); no stream, sequence or version.
            self.assertEqual(
                {name: value for name, value in document.items()
                 if name not in ("dynamodb", "eventID", "eventName")},
                {"awsRegion": EAST, "eventSource": "aws:dynamodb",
                 "recordFormat": "application/json", "tableName": "Music",
                 "userIdentity": None})
            images = {"INSERT": {"NewImage"}, "MODIFY": {"NewImage", "OldImage"},
                      "REMOVE": {"OldImage"}}[event]
            self.assertEqual(set(document["dynamodb"]), images | {
                "ApproximateCreationDateTime", "ApproximateCreationDateTimePrecision", "Keys",
                "SizeBytes"})
            self.assertEqual(document["dynamodb"]["ApproximateCreationDateTimePrecision"],
                             "MILLISECOND")
            prefix, _, counter = document["eventID"].rpartition(":")
            self.assertRegex(prefix, r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-")
            self.assertEqual(counter, str(number))
            prefixes.add(prefix)
            self.assertEqual(record["PartitionKey"], key_digest)
            self.assertEqual(record["SequenceNumber"], str(number))
            self.assertEqual(document["dynamodb"]["Keys"], {"Id": {"S": "a"}})
        self.assertEqual(len(prefixes), 1)
        self.assertEqual(json.loads(got[1]["Data"])["dynamodb"]["OldImage"]["Plays"], {"N": "1"})
        self.assertNotIn("NewImage", json.loads(got[2]["Data"])["dynamodb"])

        described = dynamodb.describe_kinesis_streaming_destination(TableName="Music")
        self.assertEqual(described["KinesisDataStreamDestinations"][0]["DestinationStatus"],
                         "ACTIVE")
        deleted = dynamodb.delete_table(TableName="Music")
        self.assertEqual(deleted["TableDescription"]["TableStatus"], "DELETING")
        # While the table is still being removed its destination reads DISABLED.
        try:
            after = dynamodb.describe_kinesis_streaming_destination(TableName="Music")
            self.assertEqual(after["KinesisDataStreamDestinations"][0]["DestinationStatus"],
                             "DISABLED")
        except botocore.exceptions.ClientError as error:
            self.assertEqual(error.response["Error"]["Code"], "ResourceNotFoundException")

    def test_a_binary_key_is_encoded_twice(self):
        arn = self.stream("binary-changes")
        self.table("Blobs", key_type="B")
        dynamodb = self.client()
        dynamodb.enable_kinesis_streaming_destination(TableName="Blobs", StreamArn=arn)
        dynamodb.get_waiter("kinesis_streaming_destination_active").wait(
            TableName="Blobs", WaiterConfig={"Delay": 1, "MaxAttempts": 30})
        dynamodb.put_item(TableName="Blobs", Item={"Id": {"B": b"\x00\xff"}})
        (record,) = self.records(arn, 1)
        once = base64.b64encode(b"\x00\xff").decode()
        twice = base64.b64encode(once.encode()).decode()
        self.assertEqual(json.loads(record["Data"])["dynamodb"]["Keys"], {"Id": {"B": twice}})
        self.assertEqual(record["PartitionKey"],
                         hashlib.sha256(('{"Id":{"B":"%s"}}' % once).encode()).hexdigest())
        millis = json.loads(record["Data"])["dynamodb"]["ApproximateCreationDateTime"]
        self.assertAlmostEqual(millis / 1000, time.time(), delta=600)

        # Update to microseconds: UPDATING, then ACTIVE, and the next record counts in them.
        updated = self.aws_json(
            "dynamodb", "update-kinesis-streaming-destination", "--table-name", "Blobs",
            "--stream-arn", arn, "--update-kinesis-streaming-configuration",
            "ApproximateCreationDateTimePrecision=MICROSECOND")
        self.assertEqual(updated["DestinationStatus"], "UPDATING")
        self.assertEqual(updated["UpdateKinesisStreamingConfiguration"],
                         {"ApproximateCreationDateTimePrecision": "MICROSECOND"})
        dynamodb.get_waiter("kinesis_streaming_destination_active").wait(
            TableName="Blobs", WaiterConfig={"Delay": 1, "MaxAttempts": 30})
        dynamodb.put_item(TableName="Blobs", Item={"Id": {"B": b"\x01"}})
        _, second = self.records(arn, 2)
        document = json.loads(second["Data"])
        self.assertEqual(document["eventID"].rpartition(":")[2], "2")
        micros = document["dynamodb"]["ApproximateCreationDateTime"]
        self.assertEqual(document["dynamodb"]["ApproximateCreationDateTimePrecision"],
                         "MICROSECOND")
        self.assertAlmostEqual(micros / 1_000_000, time.time(), delta=600)
        (described,) = dynamodb.describe_kinesis_streaming_destination(
            TableName="Blobs")["KinesisDataStreamDestinations"]
        self.assertEqual(described["ApproximateCreationDateTimePrecision"], "MICROSECOND")

    def test_a_deleted_stream_fails_the_destination(self):
        arn = self.stream("doomed")
        self.table("Doomed")
        dynamodb = self.client()
        dynamodb.enable_kinesis_streaming_destination(TableName="Doomed", StreamArn=arn)
        dynamodb.get_waiter("kinesis_streaming_destination_active").wait(
            TableName="Doomed", WaiterConfig={"Delay": 1, "MaxAttempts": 30})
        self.kinesis().delete_stream(StreamName="doomed")
        dynamodb.put_item(TableName="Doomed", Item={"Id": {"S": "a"}})
        deadline = time.monotonic() + 30
        while True:
            (destination,) = dynamodb.describe_kinesis_streaming_destination(
                TableName="Doomed")["KinesisDataStreamDestinations"]
            if destination["DestinationStatus"] != "ACTIVE" or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(destination["DestinationStatus"], "ENABLE_FAILED")
        self.assertEqual(destination["DestinationStatusDescription"],
                         "Delivery failed: ResourceNotFoundException: Stream does not exist")
        # A stream of the same name made again is another stream: nothing reaches it.
        self.stream("doomed")
        dynamodb.put_item(TableName="Doomed", Item={"Id": {"S": "b"}})
        self.assertEqual(self.records(arn, 1, wait=1), [])

    def test_listings_page_through_150_streams(self):
        kinesis = self.kinesis(region=EU)
        names = [f"s{number:03d}" for number in range(150)]
        for name in names:
            kinesis.create_stream(StreamName=name, StreamModeDetails={"StreamMode": "ON_DEMAND"})
        paged = []
        for page in kinesis.get_paginator("list_streams").paginate():
            paged += page["StreamNames"]
        self.assertEqual(paged, names)
        first = kinesis.list_streams()
        self.assertEqual((len(first["StreamNames"]), first["HasMoreStreams"]), (100, True))
        listed = self.aws_json("kinesis", "list-streams", region=EU)
        self.assertEqual(listed["StreamNames"], names)

    def test_bad_input_changes_nothing(self):
        kinesis = self.kinesis()
        arn = self.stream("kept")
        self.table("Kept")
        dynamodb = self.client()
        cases = [
            (lambda: kinesis.create_stream(StreamName="two", ShardCount=2),
             "InvalidArgumentException",
             "Local Kinesis supports one provisioned shard or ON_DEMAND without ShardCount"),
            (lambda: kinesis.create_stream(StreamName="a/b", ShardCount=1),
             "InvalidArgumentException", "Invalid stream name"),
            (lambda: kinesis.create_stream(StreamName="kept", ShardCount=1),
             "ResourceInUseException", "Stream already exists"),
            (lambda: kinesis.get_shard_iterator(StreamName="kept", ShardId="shardId-000000000001",
                                                ShardIteratorType="LATEST"),
             "InvalidArgumentException", "Unknown shard"),
            (lambda: kinesis.get_shard_iterator(StreamName="kept", ShardId=SHARD,
                                                ShardIteratorType="AT_SEQUENCE_NUMBER",
                                                StartingSequenceNumber="1"),
             "InvalidArgumentException", "Invalid StartingSequenceNumber"),
            (lambda: kinesis.describe_stream(StreamName="missing"),
             "ResourceNotFoundException", "Stream does not exist"),
            (lambda: dynamodb.enable_kinesis_streaming_destination(
                TableName="Kept", StreamArn=f"arn:aws:kinesis:{EU}:{ACCOUNT_ID}:stream/kept"),
             "ValidationException", "Destination must belong to the table account and region"),
            (lambda: dynamodb.enable_kinesis_streaming_destination(
                TableName="Kept", StreamArn=arn + "-missing"),
             "ResourceNotFoundException", "Stream does not exist"),
            (lambda: dynamodb.disable_kinesis_streaming_destination(TableName="Kept",
                                                                    StreamArn=arn),
             "ValidationException", "Destination does not exist"),
        ]
        streams = kinesis.list_streams()["StreamNames"]
        for call, code, message in cases:
            with self.subTest(message=message):
                self.assertEqual(refusal(self, call), (code, message))
        self.assertEqual(kinesis.list_streams()["StreamNames"], streams)
        self.assertIn("kept", streams)
        self.assertEqual(
            dynamodb.describe_kinesis_streaming_destination(TableName="Kept")
            ["KinesisDataStreamDestinations"], [])

        dynamodb.enable_kinesis_streaming_destination(TableName="Kept", StreamArn=arn)
        dynamodb.get_waiter("kinesis_streaming_destination_active").wait(
            TableName="Kept", WaiterConfig={"Delay": 1, "MaxAttempts": 30})
        other = self.stream("other")
        for call, code, message in [
            (lambda: dynamodb.enable_kinesis_streaming_destination(TableName="Kept",
                                                                   StreamArn=other),
             "ResourceInUseException", "Destination is active or a transition is in progress"),
            (lambda: dynamodb.disable_kinesis_streaming_destination(TableName="Kept",
                                                                    StreamArn=other),
             "ValidationException", "Destination does not exist"),
        ]:
            with self.subTest(message=message):
                self.assertEqual(refusal(self, call), (code, message))
        (kept,) = dynamodb.describe_kinesis_streaming_destination(
            TableName="Kept")["KinesisDataStreamDestinations"]
        self.assertEqual((kept["StreamArn"], kept["DestinationStatus"]), (arn, "ACTIVE"))


class KinesisUserTest(EnforcedServer, unittest.TestCase):
    """A user is decided on the stream a call names; GetRecords without a StreamARN on "*"."""

    @classmethod
    def setUpClass(cls):
        cls.start_server("all")

    def test_a_user_is_decided_on_the_stream(self):
        self.client("kinesis").create_stream(StreamName="orders", ShardCount=1)
        self.client("kinesis").create_stream(StreamName="other", ShardCount=1)
        self.client("iam").put_user_policy(
            UserName="alice", PolicyName="orders", PolicyDocument=json.dumps({
                "Version": "2012-10-17",
                "Statement": [
                    {"Effect": "Allow",
                     "Action": ["kinesis:DescribeStreamSummary", "kinesis:GetShardIterator"],
                     "Resource": ORDERS_ARN},
                    {"Effect": "Allow", "Action": "kinesis:GetRecords", "Resource": "*"}]}))
        kinesis = self.client("kinesis", caller=self.alice)
        summary = kinesis.describe_stream_summary(StreamName="orders")
        self.assertEqual(summary["StreamDescriptionSummary"]["StreamARN"], ORDERS_ARN)
        status, code, _ = self.refusal(lambda: kinesis.describe_stream_summary(
            StreamName="other"))
        self.assertEqual((status, code), (403, "AccessDeniedException"))
        status, code, _ = self.refusal(lambda: kinesis.list_streams())
        self.assertEqual((status, code), (403, "AccessDeniedException"))
        token = kinesis.get_shard_iterator(StreamName="orders", ShardId=SHARD,
                                           ShardIteratorType="LATEST")["ShardIterator"]
        self.assertEqual(kinesis.get_records(ShardIterator=token)["Records"], [])


if __name__ == "__main__":
    unittest.main()
