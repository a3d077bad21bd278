"""DynamoDB Streams end to end: a table created with a stream records every effective write;
`aws dynamodbstreams` lists, describes and reads it (TRIM_HORIZON and LATEST, every view type),
the stream outlives its deleted table, closed and readable; boto3's TypeDeserializer reads the
images back exactly; bad requests get DynamoDB's errors and change nothing; and nothing of it is
kept over a restart.
"""

import base64
import decimal
import json
import shutil
import time
import unittest

from boto3.dynamodb.types import Binary, TypeDeserializer, TypeSerializer
import botocore.exceptions

from harness import ACCOUNT_ID, ServerTestCase
from test_dynamodb_tables import EAST, EU, TableClients

MUSIC = [
    "--attribute-definitions", "AttributeName=Artist,AttributeType=S",
    "AttributeName=SongTitle,AttributeType=S",
    "--key-schema", "AttributeName=Artist,KeyType=HASH", "AttributeName=SongTitle,KeyType=RANGE",
    "--billing-mode", "PAY_PER_REQUEST",
]
KEY = {"Artist": {"S": "Acme"}, "SongTitle": {"S": "Call Me Today"}}
SEQUENCE_DIGITS = 21


def iterator_json(token):
    """The iterator's sealed members, with its check as "mac"."""
    sealed = json.loads(base64.urlsafe_b64decode(token + "=" * (-len(token) % 4)))
    return dict(sealed["at"], mac=sealed["check"])


def iterator_text(document):
    """The iterator of those members, under the document's "mac" when it has one."""
    members = dict(document)
    sealed = {"check": members.pop("mac")} if "mac" in members else {}
    sealed["at"] = members
    text = json.dumps(sealed, separators=(",", ":")).encode()
    return base64.urlsafe_b64encode(text).decode().rstrip("=")


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class StreamsTest(TableClients, ServerTestCase):
    # The shipped settings: requests are decided and recorded, not refused.
    server_config = None

    def create(self, name, view_type, cli=False):
        """Creates the table with a stream and waits for it to be ACTIVE."""
        if cli:
            table = self.aws_json("dynamodb", "create-table", "--table-name", name, *MUSIC,
                                  "--stream-specification",
                                  f"StreamEnabled=true,StreamViewType={view_type}")
        else:
            table = self.client().create_table(
                TableName=name, BillingMode="PAY_PER_REQUEST",
                AttributeDefinitions=[{"AttributeName": "Artist", "AttributeType": "S"},
                                      {"AttributeName": "SongTitle", "AttributeType": "S"}],
                KeySchema=[{"AttributeName": "Artist", "KeyType": "HASH"},
                           {"AttributeName": "SongTitle", "KeyType": "RANGE"}],
                StreamSpecification={"StreamEnabled": True, "StreamViewType": view_type})
        self.client().get_waiter("table_exists").wait(
            TableName=name, WaiterConfig={"Delay": 1, "MaxAttempts": 60})
        return table["TableDescription"]

    def put(self, table, item):
        self.client().put_item(TableName=table, Item=item)

    def delete(self, table, key):
        self.client().delete_item(TableName=table, Key=key)

    def stream(self, arn, status):
        """The stream's description through the CLI, once it has `status` (a bounded poll)."""
        streams = self.client_for_streams()
        deadline = time.monotonic() + 60
        while streams.describe_stream(StreamArn=arn)["StreamDescription"]["StreamStatus"] != status:
            self.assertLess(time.monotonic(), deadline, status)
            time.sleep(0.1)
        return self.aws_json("dynamodbstreams", "describe-stream", "--stream-arn",
                             arn)["StreamDescription"]

    def iterator(self, arn, shard, kind, *more):
        return self.aws_json("dynamodbstreams", "get-shard-iterator", "--stream-arn", arn,
                             "--shard-id", shard, "--shard-iterator-type", kind,
                             *more)["ShardIterator"]

    def records(self, iterator, *more):
        return self.aws_json("dynamodbstreams", "get-records", "--shard-iterator", iterator,
                             *more)

    def refused(self, arguments, code, message, region=EAST):
        status, _, err = self.aws(*arguments, region=region)
        self.assertNotEqual(status, 0, arguments)
        self.assertIn(f"({code})", err, arguments)
        self.assertIn(message, err, arguments)

    def test_every_effective_write_is_read_back_while_the_table_lives_and_after(self):
        table = self.create("Music", "NEW_AND_OLD_IMAGES", cli=True)
        arn = table["LatestStreamArn"]
        self.assertEqual(arn, table["TableArn"] + "/stream/" + table["LatestStreamLabel"])
        self.assertEqual(table["StreamSpecification"],
                         {"StreamEnabled": True, "StreamViewType": "NEW_AND_OLD_IMAGES"})

        first = dict(KEY, Year={"N": "1998"})
        changed = dict(KEY, Year={"N": "2001"}, Genre={"S": "Rock"})
        self.put("Music", first)
        self.put("Music", changed)
        self.put("Music", changed)  # the same item again: no record
        self.delete("Music", KEY)
        self.delete("Music", KEY)  # nothing left to delete: no record

        listed = self.aws_json("dynamodbstreams", "list-streams", "--table-name", "Music")["Streams"]
        self.assertEqual(listed, [{"StreamArn": arn, "TableName": "Music",
                                   "StreamLabel": table["LatestStreamLabel"]}])
        described = self.stream(arn, "ENABLED")
        self.assertEqual(described["StreamViewType"], "NEW_AND_OLD_IMAGES")
        self.assertEqual(described["KeySchema"], [{"AttributeName": "Artist", "KeyType": "HASH"},
                                                  {"AttributeName": "SongTitle",
                                                   "KeyType": "RANGE"}])
        self.assertEqual(len(described["Shards"]), 1)
        shard = described["Shards"][0]
        self.assertNotIn("EndingSequenceNumber", shard["SequenceNumberRange"])
        self.assertNotIn("ParentShardId", shard)

        page = self.records(self.iterator(arn, shard["ShardId"], "TRIM_HORIZON"))
        records = page["Records"]
        self.assertEqual([r["eventName"] for r in records], ["INSERT", "MODIFY", "REMOVE"])
        self.assertIn("NextShardIterator", page)
        insert, modify, remove = [r["dynamodb"] for r in records]
        self.assertEqual((insert["Keys"], insert["NewImage"]), (KEY, first))
        self.assertNotIn("OldImage", insert)
        self.assertEqual((modify["OldImage"], modify["NewImage"]), (first, changed))
        self.assertEqual(remove["OldImage"], changed)
        self.assertNotIn("NewImage", remove)
        numbers = [r["SequenceNumber"] for r in (insert, modify, remove)]
        self.assertTrue(all(len(n) == SEQUENCE_DIGITS and n.isdigit() for n in numbers), numbers)
        self.assertEqual(numbers, sorted(numbers))
        self.assertEqual(len(set(numbers)), 3)
        for record in records:
            self.assertEqual((record["eventSource"], record["eventVersion"], record["awsRegion"]),
                             ("aws:dynamodb", "1.1", EAST))
            self.assertRegex(record["eventID"], "^[0-9a-f]{32}$")
            self.assertNotIn("userIdentity", record)
            self.assertEqual(record["dynamodb"]["StreamViewType"], "NEW_AND_OLD_IMAGES")
        # The page's iterator goes on after the last record: nothing new yet.
        streams = self.client_for_streams()
        later = streams.get_records(ShardIterator=page["NextShardIterator"])
        self.assertEqual(later["Records"], [])
        self.assertIn("NextShardIterator", later)

        latest = self.iterator(arn, shard["ShardId"], "LATEST")
        self.put("Music", first)
        after_latest = self.records(latest)["Records"]
        self.assertEqual([(r["eventName"], r["dynamodb"]["NewImage"]) for r in after_latest],
                         [("INSERT", first)])
        at_modify = streams.get_records(ShardIterator=streams.get_shard_iterator(
            StreamArn=arn, ShardId=shard["ShardId"], ShardIteratorType="AT_SEQUENCE_NUMBER",
            SequenceNumber=numbers[1])["ShardIterator"])["Records"]
        self.assertEqual([r["eventName"] for r in at_modify], ["MODIFY", "REMOVE", "INSERT"])

        self.aws_json("dynamodb", "delete-table", "--table-name", "Music")
        closed = self.stream(arn, "DISABLED")
        ending = closed["Shards"][0]["SequenceNumberRange"]["EndingSequenceNumber"]
        self.assertEqual(ending, after_latest[0]["dynamodb"]["SequenceNumber"])
        whole = streams.get_records(ShardIterator=streams.get_shard_iterator(
            StreamArn=arn, ShardId=shard["ShardId"],
            ShardIteratorType="TRIM_HORIZON")["ShardIterator"])
        self.assertEqual(len(whole["Records"]), 4)
        # A closed shard read to its end gives no iterator.
        self.assertNotIn("NextShardIterator", whole)

    def test_keys_only_records_carry_the_keys_alone(self):
        table = self.create("Keys", "KEYS_ONLY")
        self.put("Keys", dict(KEY, Year={"N": "1998"}))
        self.delete("Keys", KEY)
        records = self.all_records(table["LatestStreamArn"])
        self.assertEqual([r["eventName"] for r in records], ["INSERT", "REMOVE"])
        for record in records:
            self.assertEqual(set(record["dynamodb"]), {"ApproximateCreationDateTime", "Keys",
                                                       "SequenceNumber", "SizeBytes",
                                                       "StreamViewType"})
            self.assertEqual(record["dynamodb"]["Keys"], KEY)
            # The names and values of the keys: 6 + 4 and 9 + 13 bytes.
            self.assertEqual(record["dynamodb"]["SizeBytes"], 32)

    def test_the_type_deserializer_reads_the_images_back_exactly(self):
        dynamodb = self.client()
        dynamodb.create_table(
            TableName="Typed", BillingMode="PAY_PER_REQUEST",
            AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"}],
            KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}],
            StreamSpecification={"StreamEnabled": True, "StreamViewType": "NEW_IMAGE"})
        dynamodb.get_waiter("table_exists").wait(TableName="Typed",
                                                 WaiterConfig={"Delay": 1, "MaxAttempts": 60})
        item = {
            "pk": "typed",
            "pi": decimal.Decimal("3.1415926535897932384626433832795028841"),
            "tiny": decimal.Decimal("-1E-130"),
            "raw": Binary(b"\x00\xffbytes"),
            "names": {"a", "b"},
            "numbers": {decimal.Decimal("1"), decimal.Decimal("2.5")},
            "blobs": {Binary(b"\x01"), Binary(b"\x02")},
            "nested": {"list": [decimal.Decimal("7"), "x", None, True], "map": {"k": False}},
        }
        serializer = TypeSerializer()
        dynamodb.put_item(TableName="Typed",
                          Item={k: serializer.serialize(v) for k, v in item.items()})
        arn = dynamodb.describe_table(TableName="Typed")["Table"]["LatestStreamArn"]
        records = self.all_records(arn)
        self.assertEqual(len(records), 1)
        image = TypeDeserializer().deserialize({"M": records[0]["dynamodb"]["NewImage"]})
        self.assertEqual(image, item)
        self.assertEqual(str(image["pi"]), "3.1415926535897932384626433832795028841")

    def client_for_streams(self, region=EAST, **config):
        return self.server.client("dynamodbstreams", region=region, **config)

    def all_records(self, arn):
        """Every record of the stream's first shard, through boto3."""
        streams = self.client_for_streams()
        shard = streams.describe_stream(StreamArn=arn)["StreamDescription"]["Shards"][0]
        iterator = streams.get_shard_iterator(StreamArn=arn, ShardId=shard["ShardId"],
                                              ShardIteratorType="TRIM_HORIZON")["ShardIterator"]
        return streams.get_records(ShardIterator=iterator)["Records"]

    def test_bad_requests_get_their_errors_and_change_nothing(self):
        table = self.create("Refusals", "NEW_IMAGE")
        arn = table["LatestStreamArn"]
        self.put("Refusals", dict(KEY, Year={"N": "1998"}))
        streams = self.client_for_streams()
        shard = streams.describe_stream(StreamArn=arn)["StreamDescription"]["Shards"][0]["ShardId"]
        token = streams.get_shard_iterator(StreamArn=arn, ShardId=shard,
                                           ShardIteratorType="TRIM_HORIZON")["ShardIterator"]
        before = self.all_records(arn)
        self.assertEqual(len(before), 1)

        tampered = iterator_json(token)
        tampered["streamArn"] = arn.replace("Refusals", "Others")
        unsigned = dict(iterator_json(token))
        del unsigned["mac"]
        # Through the CLI as a user would type them, then the rest through botocore.
        self.refused(["dynamodbstreams", "get-records", "--shard-iterator", token, "--limit",
                      "1001"], "LimitExceededException",
                     "Too many operations for a given subscriber.")
        self.refused(["dynamodbstreams", "get-records", "--shard-iterator", "abc"],
                     "ValidationException", "Invalid ShardIterator")
        cases = [
            (streams.get_records, {"ShardIterator": iterator_text(tampered)},
             "ValidationException", "Invalid ShardIterator"),
            (streams.get_records, {"ShardIterator": iterator_text(unsigned)},
             "ValidationException", "Invalid ShardIterator"),
            (streams.get_shard_iterator, {"StreamArn": arn, "ShardId": shard,
                                          "ShardIteratorType": "AT_SEQUENCE_NUMBER"},
             "ValidationException",
             "SequenceNumber is required for ShardIteratorType AT_SEQUENCE_NUMBER"),
            (streams.get_shard_iterator, {"StreamArn": arn, "ShardId": shard,
                                          "ShardIteratorType": "AFTER_SEQUENCE_NUMBER",
                                          "SequenceNumber": "00000000000000000000a"},
             "ValidationException", "Invalid SequenceNumber: 00000000000000000000a"),
            (streams.get_shard_iterator, {"StreamArn": arn, "ShardId": shard + "x",
                                          "ShardIteratorType": "LATEST"},
             "ResourceNotFoundException", "Requested resource not found: Shard does not exist"),
            (streams.describe_stream, {"StreamArn": arn + "x"}, "ResourceNotFoundException",
             f"Requested resource not found: Stream: {arn}x not found"),
            (self.client_for_streams(region=EU).describe_stream, {"StreamArn": arn},
             "ResourceNotFoundException", f"Requested resource not found: Stream: {arn} not found"),
        ]
        for call, arguments, code, message in cases:
            with self.assertRaises(botocore.exceptions.ClientError, msg=arguments) as caught:
                call(**arguments)
            self.assertEqual((caught.exception.response["Error"]["Code"],
                              caught.exception.response["Error"]["Message"]), (code, message))
        self.assertEqual(self.client_for_streams(region=EU).list_streams()["Streams"], [])

        # Members the CLI would refuse itself go through botocore unchecked.
        loose = self.client_for_streams(parameter_validation=False)
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            loose.get_shard_iterator(ShardId="shardId-01", ShardIteratorType="latest")
        error = caught.exception.response["Error"]
        self.assertEqual(error["Code"], "ValidationException")
        self.assertEqual(
            error["Message"],
            "3 validation errors detected: "
            "Value null at 'streamArn' failed to satisfy constraint: Member must not be null; "
            "Value 'shardId-01' at 'shardId' failed to satisfy constraint: Member must have "
            "length greater than or equal to 28; "
            "Value 'latest' at 'shardIteratorType' failed to satisfy constraint: Member must "
            "satisfy enum value set: [TRIM_HORIZON, LATEST, AT_SEQUENCE_NUMBER, "
            "AFTER_SEQUENCE_NUMBER]")

        self.assertEqual(self.all_records(arn), before)
        self.assertEqual(len(streams.describe_stream(StreamArn=arn)["StreamDescription"]["Shards"]),
                         1)

    def test_zz_nothing_is_kept_over_a_restart(self):
        self.create("Kept", "NEW_IMAGE")
        self.put("Kept", dict(KEY))
        self.assertNotEqual(self.client_for_streams().list_streams()["Streams"], [])
        self.server.stop()
        self.server.start()
        self.assertEqual(self.aws_json("dynamodbstreams", "list-streams")["Streams"], [])
        self.assertEqual(self.table_names(), [])


if __name__ == "__main__":
    unittest.main()
