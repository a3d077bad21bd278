"""DynamoDB single-item reads and writes end to end: boto3's Table resource, the client API and
the AWS CLI put, get, update and delete items with exact decimals, sets, binary and nested
values; conditional writes answer ConditionalCheckFailedException with the stored item when it
is asked for; every ReturnValues option, projections, consumed capacity with index shares,
legacy members and the 400 KB item limit; bad input is refused with DynamoDB's words and changes
nothing; and concurrent conditional puts from eight clients succeed exactly once per key.
"""

import json
import shutil
import threading
import unittest
from decimal import Decimal

import botocore.config
from boto3.dynamodb.conditions import Attr
from boto3.dynamodb.types import Binary
from botocore.exceptions import ClientError

from harness import ACCOUNT_ID, ServerTestCase, session
from test_dynamodb_tables import TableClients

EAST = "us-east-1"

S = "S"
N = "N"


def key_schema(hash_name, range_name=None):
    schema = [{"AttributeName": hash_name, "KeyType": "HASH"}]
    if range_name:
        schema.append({"AttributeName": range_name, "KeyType": "RANGE"})
    return schema


def definitions(**types):
    return [{"AttributeName": name, "AttributeType": kind} for name, kind in types.items()]


class ItemClients:
    """boto3's Table resource for the server's tables, and the check of a refusal."""

    def table(self, name):
        resource = session().resource(
            "dynamodb", region_name=EAST, endpoint_url=self.server.endpoint,
            aws_access_key_id=self.server.access_key,
            aws_secret_access_key=self.server.secret_key,
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        return resource.Table(name)

    def refused(self, call, code, message=None):
        with self.assertRaises(ClientError) as caught:
            call()
        error = caught.exception.response["Error"]
        self.assertEqual(error["Code"], code, error)
        if message is not None:
            self.assertEqual(error["Message"], message)
        return caught.exception.response


class ItemsTest(ItemClients, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        client = cls.server.client("dynamodb", region=EAST)
        cls.client = client
        client.create_table(TableName="Music", KeySchema=key_schema("Artist", "SongTitle"),
                            AttributeDefinitions=definitions(Artist=S, SongTitle=S),
                            BillingMode="PAY_PER_REQUEST")
        client.create_table(TableName="Big", KeySchema=key_schema("pk"),
                            AttributeDefinitions=definitions(pk=S), BillingMode="PAY_PER_REQUEST")
        client.create_table(
            TableName="Indexed", KeySchema=key_schema("pk", "sk"),
            AttributeDefinitions=definitions(pk=S, sk=S, rank=N, genre=S),
            LocalSecondaryIndexes=[{"IndexName": "ByRank", "KeySchema": key_schema("pk", "rank"),
                                    "Projection": {"ProjectionType": "ALL"}}],
            GlobalSecondaryIndexes=[{"IndexName": "ByGenre", "KeySchema": key_schema("genre"),
                                     "Projection": {"ProjectionType": "KEYS_ONLY"}}],
            BillingMode="PAY_PER_REQUEST")
        waiter = client.get_waiter("table_exists")
        for name in ("Music", "Big", "Indexed"):
            waiter.wait(TableName=name, WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})

    def supports(self, operation, member):
        shape = self.client.meta.service_model.operation_model(operation).input_shape
        return member in shape.members

    def test_round_trip_keeps_every_type_exact(self):
        music = self.table("Music")
        item = {"Artist": "A", "SongTitle": "S",
                "Price": Decimal("1234567890123456789012345678901234567.8"),
                "Tags": {"x", "y"}, "Cover": Binary(b"\x00\xff"),
                "Nums": {Decimal("1"), Decimal("2.5")}, "Meta": {"l": [1, None, True]}}
        music.put_item(Item=item)
        got = music.get_item(Key={"Artist": "A", "SongTitle": "S"}, ConsistentRead=True)["Item"]
        self.assertEqual(got, item)
        self.assertEqual(str(got["Price"]), "1234567890123456789012345678901234567.8")
        projected = music.get_item(Key={"Artist": "A", "SongTitle": "S"},
                                   ProjectionExpression="#p",
                                   ExpressionAttributeNames={"#p": "Price"})["Item"]
        self.assertEqual(projected, {"Price": item["Price"]})
        # A projection naming nothing the item has gives an empty Item; a missing key none.
        self.assertEqual(music.get_item(Key={"Artist": "A", "SongTitle": "S"},
                                        ProjectionExpression="Nothing")["Item"], {})
        self.assertNotIn("Item", music.get_item(Key={"Artist": "A", "SongTitle": "none"}))

    def test_conditional_put_fails_the_second_time(self):
        music = self.table("Music")
        item = {"Artist": "Cond", "SongTitle": "One", "Plays": 3}
        music.put_item(Item=item, ConditionExpression=Attr("Artist").not_exists())
        response = self.refused(
            lambda: music.put_item(Item=dict(item, Plays=4),
                                   ConditionExpression=Attr("Artist").not_exists()),
            "ConditionalCheckFailedException", "The conditional request failed")
        self.assertNotIn("Item", response)
        if self.supports("PutItem", "ReturnValuesOnConditionCheckFailure"):
            response = self.refused(
                lambda: music.put_item(Item=dict(item, Plays=4),
                                       ConditionExpression=Attr("Artist").not_exists(),
                                       ReturnValuesOnConditionCheckFailure="ALL_OLD"),
                "ConditionalCheckFailedException")
            self.assertEqual(response["Item"], {"Artist": {"S": "Cond"},
                                                "SongTitle": {"S": "One"}, "Plays": {"N": "3"}})
            response = self.refused(
                lambda: music.put_item(Item={"Artist": "Cond", "SongTitle": "Missing"},
                                       ConditionExpression=Attr("Artist").exists(),
                                       ReturnValuesOnConditionCheckFailure="ALL_OLD"),
                "ConditionalCheckFailedException")
            self.assertNotIn("Item", response)
        self.assertEqual(music.get_item(Key={"Artist": "Cond", "SongTitle": "One"})["Item"], item)
        self.assertNotIn("Item", music.get_item(Key={"Artist": "Cond", "SongTitle": "Missing"}))

    def test_updates_and_return_values(self):
        music = self.table("Music")
        key = {"Artist": "Upd", "SongTitle": "Counter"}
        updated = music.update_item(
            Key=key, UpdateExpression="SET Plays = if_not_exists(Plays, :z) + :one",
            ExpressionAttributeValues={":z": 0, ":one": 1}, ReturnValues="UPDATED_NEW")
        self.assertEqual(updated["Attributes"], {"Plays": 1})
        for step in ("0.1", "0.2"):
            music.update_item(Key=key, UpdateExpression="ADD Score :d",
                              ExpressionAttributeValues={":d": Decimal(step)})
        self.assertEqual(music.get_item(Key=key)["Item"]["Score"], Decimal("0.3"))
        self.assertEqual(str(music.get_item(Key=key)["Item"]["Score"]), "0.3")
        removed = music.update_item(Key=key, UpdateExpression="REMOVE Score",
                                    ReturnValues="UPDATED_OLD")
        self.assertEqual(removed["Attributes"], {"Score": Decimal("0.3")})
        gone = music.update_item(Key=key, UpdateExpression="REMOVE Plays",
                                 ReturnValues="UPDATED_NEW")
        self.assertNotIn("Attributes", gone)

        # No update on a missing key creates the item of its key alone.
        fresh = {"Artist": "Upd", "SongTitle": "Fresh"}
        created = music.update_item(Key=fresh, ReturnValues="ALL_NEW")
        self.assertEqual(created["Attributes"], fresh)
        self.assertEqual(music.get_item(Key=fresh)["Item"], fresh)

        deleted = music.delete_item(Key=fresh, ReturnValues="ALL_OLD")
        self.assertEqual(deleted["Attributes"], fresh)
        self.assertNotIn("Item", music.get_item(Key=fresh))
        self.assertNotIn("Attributes", music.delete_item(Key=fresh, ReturnValues="ALL_OLD"))

    def test_consumed_capacity(self):
        music = self.table("Music")
        key = {"Artist": "Cap", "SongTitle": "S"}
        # 7 + 10 + 3 bytes of names and key values, 4077 of padding: 4097 bytes.
        music.put_item(Item=dict(key, pad="x" * 4077))

        def read_units(**extra):
            reply = music.get_item(Key=key, ReturnConsumedCapacity="TOTAL", **extra)
            return reply["ConsumedCapacity"]

        self.assertEqual(read_units(), {"TableName": "Music", "CapacityUnits": 1.0})
        self.assertEqual(read_units(ConsistentRead=True)["CapacityUnits"], 2.0)
        missing = music.get_item(Key={"Artist": "Cap", "SongTitle": "none"},
                                 ReturnConsumedCapacity="TOTAL")
        self.assertEqual(missing["ConsumedCapacity"]["CapacityUnits"], 0.5)

        small = {"Artist": "Cap", "SongTitle": "W"}
        music.put_item(Item=dict(small, pad="x" * (3000 - 7 + 1 - 10 - 3)))
        replaced = music.put_item(Item=dict(small, pad="x" * (1025 - 7 + 1 - 10 - 3)),
                                  ReturnConsumedCapacity="TOTAL")
        self.assertEqual(replaced["ConsumedCapacity"], {"TableName": "Music",
                                                        "CapacityUnits": 3.0})
        deleted = music.delete_item(Key={"Artist": "Cap", "SongTitle": "never"},
                                    ReturnConsumedCapacity="TOTAL")
        self.assertEqual(deleted["ConsumedCapacity"]["CapacityUnits"], 1.0)

        indexed = self.table("Indexed").put_item(
            Item={"pk": "p", "sk": "s", "rank": 1, "genre": "g"},
            ReturnConsumedCapacity="INDEXES", ReturnItemCollectionMetrics="SIZE")
        self.assertEqual(indexed["ConsumedCapacity"], {
            "TableName": "Indexed", "CapacityUnits": 3.0, "Table": {"CapacityUnits": 1.0},
            "GlobalSecondaryIndexes": {"ByGenre": {"CapacityUnits": 1.0}},
            "LocalSecondaryIndexes": {"ByRank": {"CapacityUnits": 1.0}}})
        self.assertEqual(indexed["ItemCollectionMetrics"],
                         {"ItemCollectionKey": {"pk": "p"}, "SizeEstimateRangeGB": [0.0, 1.0]})

    def test_limits(self):
        big = self.table("Big")
        # "pk" + "k" is 3 bytes, "d" 1: the binary value makes 409,600 in all.
        data = bytes(range(256)) * 1599 + b"\x07" * (409_596 - 256 * 1599)
        big.put_item(Item={"pk": "k", "d": Binary(data)})
        self.assertEqual(big.get_item(Key={"pk": "k"})["Item"]["d"], Binary(data))
        self.refused(lambda: big.put_item(Item={"pk": "k2", "d": Binary(data + b"x")}),
                     "ValidationException", "Item size has exceeded the maximum allowed size")
        self.refused(lambda: big.update_item(Key={"pk": "k"}, UpdateExpression="SET e = :v",
                                             ExpressionAttributeValues={":v": "x"}),
                     "ValidationException",
                     "Item size to update has exceeded the maximum allowed size")
        self.assertNotIn("Item", big.get_item(Key={"pk": "k2"}))
        self.assertEqual(set(big.get_item(Key={"pk": "k"})["Item"]), {"pk", "d"})

    def test_legacy_members(self):
        client = self.client
        key = {"Artist": {"S": "Legacy"}, "SongTitle": {"S": "One"}}
        client.put_item(TableName="Music", Item=key, Expected={"Artist": {"Exists": False}})
        self.refused(lambda: client.put_item(TableName="Music", Item=key,
                                             Expected={"Artist": {"Exists": False}}),
                     "ConditionalCheckFailedException", "The conditional request failed")
        client.update_item(TableName="Music", Key=key, AttributeUpdates={
            "Plays": {"Action": "ADD", "Value": {"N": "2"}},
            "Tags": {"Action": "ADD", "Value": {"SS": ["a", "b"]}}})
        client.update_item(TableName="Music", Key=key, AttributeUpdates={
            "Plays": {"Action": "ADD", "Value": {"N": "0.5"}},
            "Tags": {"Action": "ADD", "Value": {"SS": ["c"]}}})
        item = client.get_item(TableName="Music", Key=key, AttributesToGet=["Plays", "Tags"])
        self.assertEqual(item["Item"], {"Plays": {"N": "2.5"}, "Tags": {"SS": ["a", "b", "c"]}})

    def test_bad_input_changes_nothing(self):
        client = self.client
        key = {"Artist": {"S": "Bad"}, "SongTitle": {"S": "One"}}
        stored = dict(key, Plays={"N": "1"})
        client.put_item(TableName="Music", Item=stored)
        invalid = "One or more parameter values were invalid: "
        other_region = f"arn:aws:dynamodb:eu-west-1:{ACCOUNT_ID}:table/Music"
        cases = [
            (lambda: client.put_item(TableName="Missing", Item=stored, ReturnValues="ALL_NEW"),
             "ValidationException", "Return values set to invalid value"),
            (lambda: client.put_item(TableName="Missing", Item=stored,
                                     ConditionExpression="attribute_exists("),
             "ValidationException", None),
            (lambda: client.update_item(TableName="Music", Key=key,
                                        UpdateExpression="SET SongTitle = :v",
                                        ExpressionAttributeValues={":v": {"S": "x"}}),
             "ValidationException",
             invalid + "Cannot update attribute SongTitle. This attribute is part of the key"),
            (lambda: client.delete_item(TableName="Music", Key=dict(key, Extra={"S": "x"})),
             "ValidationException", "The provided key element does not match the schema"),
            (lambda: client.put_item(TableName="Music", Item=dict(stored, Plays={"N": "2"}),
                                     ConditionExpression="attribute_exists(Artist)",
                                     ExpressionAttributeValues={":x": {"S": "x"}}),
             "ValidationException",
             "Value provided in ExpressionAttributeValues unused in expressions: keys: {:x}"),
            (lambda: client.put_item(TableName=other_region, Item=dict(stored, Plays={"N": "2"})),
             "ResourceNotFoundException", "Requested resource not found"),
            (lambda: client.put_item(TableName="Music", Item={"Artist": {"S": "Bad"}}),
             "ValidationException", invalid + "Missing the key SongTitle in the item"),
        ]
        for call, code, message in cases:
            response = self.refused(call, code, message)
            if message is None:
                self.assertTrue(response["Error"]["Message"].startswith(
                    "Invalid ConditionExpression: Syntax error"), response["Error"])
            self.assertEqual(client.get_item(TableName="Music", Key=key)["Item"], stored)

    def test_concurrent_conditional_puts(self):
        self.client.create_table(TableName="Race", KeySchema=key_schema("Artist", "SongTitle"),
                                 AttributeDefinitions=definitions(Artist=S, SongTitle=S),
                                 BillingMode="PAY_PER_REQUEST")
        self.client.get_waiter("table_exists").wait(
            TableName="Race", WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})
        wins = [0] * 8
        failures = [0] * 8
        errors = []

        def run(slot):
            table = self.table("Race")
            for n in range(200):
                try:
                    table.put_item(Item={"Artist": f"a{n}", "SongTitle": "s", "By": slot},
                                   ConditionExpression=Attr("Artist").not_exists())
                    wins[slot] += 1
                except ClientError as error:
                    if error.response["Error"]["Code"] == "ConditionalCheckFailedException":
                        failures[slot] += 1
                    else:
                        errors.append(error)

        threads = [threading.Thread(target=run, args=(slot,)) for slot in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=300)
        self.assertEqual(errors, [])
        self.assertEqual(sum(wins), 200)
        self.assertEqual(sum(failures), 7 * 200)
        described = self.client.describe_table(TableName="Race")["Table"]
        self.assertEqual(described["ItemCount"], 200)


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class ItemsCliTest(TableClients, ServerTestCase):

    server_config = None

    def test_put_twice_and_project(self):
        client = self.server.client("dynamodb", region=EAST)
        client.create_table(TableName="Music", KeySchema=key_schema("Artist", "SongTitle"),
                            AttributeDefinitions=definitions(Artist=S, SongTitle=S),
                            BillingMode="PAY_PER_REQUEST")
        client.get_waiter("table_exists").wait(TableName="Music",
                                               WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})
        put = ["dynamodb", "put-item", "--table-name", "Music", "--item",
               '{"Artist":{"S":"A"},"SongTitle":{"S":"B"}}',
               "--condition-expression", "attribute_not_exists(Artist)"]
        status, _, err = self.aws(*put)
        self.assertEqual(status, 0, err)
        status, _, err = self.aws(*put)
        self.assertNotEqual(status, 0)
        self.assertIn("(ConditionalCheckFailedException)", err)
        self.assertIn("The conditional request failed", err)
        status, out, err = self.aws("dynamodb", "get-item", "--table-name", "Music", "--key",
                                    '{"Artist":{"S":"A"},"SongTitle":{"S":"B"}}',
                                    "--projection-expression", "SongTitle")
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(out), {"Item": {"SongTitle": {"S": "B"}}})


if __name__ == "__main__":
    unittest.main()
