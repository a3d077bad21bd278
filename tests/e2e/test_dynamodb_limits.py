"""DynamoDB's memory bounds end to end, on a server whose tables may hold 1 MiB and three tables
per region: boto3 fills a table with a global index until a write is refused with
"RequestLimitExceeded" (the index copies count), every kind of write is refused there and
changes nothing, the server keeps answering, and a deleted item or table makes room again;
CreateTable past the table limit answers "LimitExceededException" in that region only, until a
table is deleted. On servers of their own: the records a stream retains fill the bound while
the table holds one item (a batch or transaction past it leaves no record), and a restore or an import that would pass it is refused (the import
fails) until room is made.
"""

import json
import time
import unittest

from harness import ServerTestCase
from test_dynamodb_items import ItemClients, definitions, key_schema

EAST = "us-east-1"
WEST = "us-west-2"
EU = "eu-west-1"
MAX_BYTES = 1048576
MAX_TABLES = 3
PAD = 10000
# "pk" + "k00000", "g" + "x", "pad" + the padding, by DynamoDB's item size rules.
ITEM_BYTES = 2 + 6 + 1 + 1 + 3 + PAD
TABLE_LIMIT = f"Subscriber limit exceeded: There is a limit of {MAX_TABLES} tables per subscriber"


def big(number):
    return {"pk": {"S": f"k{number:05d}"}, "g": {"S": "x"}, "pad": {"S": "p" * PAD}}


def small(name):
    return {"pk": {"S": name}}


def eventually(attempt, patience=30):
    """Calls `attempt` until it returns something true, for at most `patience` seconds."""
    deadline = time.monotonic() + patience
    while True:
        result = attempt()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(0.1)


class DynamoDbLimitsTest(ItemClients, ServerTestCase):

    server_config = {"dynamodb": {"max_bytes": MAX_BYTES, "max_tables": MAX_TABLES}}

    def client(self, region=EAST):
        return self.server.client("dynamodb", region=region)

    def create(self, name, region=EAST, index=False):
        extra = {}
        types = {"pk": "S"}
        if index:
            types["g"] = "S"
            extra["GlobalSecondaryIndexes"] = [{
                "IndexName": "ByG", "KeySchema": key_schema("g"),
                "Projection": {"ProjectionType": "ALL"}}]
        client = self.client(region)
        client.create_table(TableName=name, KeySchema=key_schema("pk"),
                            AttributeDefinitions=definitions(**types),
                            BillingMode="PAY_PER_REQUEST", **extra)
        client.get_waiter("table_exists").wait(
            TableName=name, WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})

    def test_writes_stop_at_the_byte_bound_and_deletes_make_room(self):
        client = self.client()
        self.create("Fill", index=True)
        self.create("Refill")
        stored = 0
        for number in range(200):
            try:
                client.put_item(TableName="Fill", Item=big(number))
            except client.exceptions.ClientError as refusal:
                error = refusal.response["Error"]
                self.assertEqual(error["Code"], "RequestLimitExceeded", error)
                self.assertIn(str(MAX_BYTES), error["Message"])
                self.assertEqual(refusal.response["ResponseMetadata"]["HTTPStatusCode"], 400)
                break
            stored += 1
        # Each item is held twice: in the table and in its ALL-projection index.
        self.assertEqual(stored, MAX_BYTES // (2 * ITEM_BYTES))

        full = "RequestLimitExceeded"
        grown = "p" * (PAD + 4000)
        refused_writes = {
            "PutItem": lambda: client.put_item(TableName="Fill", Item=big(99)),
            "UpdateItem": lambda: client.update_item(
                TableName="Fill", Key={"pk": {"S": "k00000"}}, UpdateExpression="SET #p = :p",
                ExpressionAttributeNames={"#p": "pad"},
                ExpressionAttributeValues={":p": {"S": grown}}),
            "BatchWriteItem": lambda: client.batch_write_item(RequestItems={"Fill": [
                {"PutRequest": {"Item": small("batched")}},
                {"PutRequest": {"Item": big(99)}}]}),
            "TransactWriteItems": lambda: client.transact_write_items(TransactItems=[
                {"Put": {"TableName": "Fill", "Item": small("transacted")}},
                {"Put": {"TableName": "Fill", "Item": big(99)}}]),
            "PutItem into another table": lambda: client.put_item(
                TableName="Refill", Item=big(0)),
        }
        for name, write in refused_writes.items():
            with self.subTest(name):
                self.refused(write, full)

        # The server still answers, and the refused writes left nothing behind.
        for name in ("batched", "transacted"):
            self.assertNotIn("Item", client.get_item(TableName="Fill", Key={"pk": {"S": name}}))
        self.assertEqual(client.get_item(TableName="Fill", Key={"pk": {"S": "k00000"}})
                         ["Item"]["pad"]["S"], "p" * PAD)
        table = client.describe_table(TableName="Fill")["Table"]
        self.assertEqual(table["ItemCount"], stored)
        self.assertEqual(table["TableSizeBytes"], stored * ITEM_BYTES)
        # A write that fits still goes in.
        client.put_item(TableName="Fill", Item=small("tiny"))

        # A deleted item makes room for the write refused before.
        client.delete_item(TableName="Fill", Key={"pk": {"S": "k00000"}})
        client.put_item(TableName="Fill", Item=big(99))
        self.refused(refused_writes["PutItem into another table"], full)

        # So does a deleted table, once it is gone.
        client.delete_table(TableName="Fill")

        def refill():
            try:
                client.put_item(TableName="Refill", Item=big(0))
                return True
            except client.exceptions.ClientError as refusal:
                self.assertEqual(refusal.response["Error"]["Code"], full)
                return False

        self.assertTrue(eventually(refill), "the deleted table's bytes never came back")

    def test_create_table_stops_at_the_table_limit_of_its_region(self):
        west = self.client(WEST)
        for number in range(MAX_TABLES):
            self.create(f"Tab{number}", region=WEST)
        self.refused(lambda: west.create_table(
            TableName="Over", KeySchema=key_schema("pk"), AttributeDefinitions=definitions(pk="S"),
            BillingMode="PAY_PER_REQUEST"), "LimitExceededException", TABLE_LIMIT)
        self.assertEqual(sorted(west.list_tables()["TableNames"]), ["Tab0", "Tab1", "Tab2"])
        # An existing name is still told apart from the limit.
        self.refused(lambda: west.create_table(
            TableName="Tab0", KeySchema=key_schema("pk"), AttributeDefinitions=definitions(pk="S"),
            BillingMode="PAY_PER_REQUEST"), "ResourceInUseException")
        # The limit counts per region.
        self.create("Over", region=EU)

        west.delete_table(TableName="Tab1")

        def create_over():
            try:
                west.create_table(TableName="Over", KeySchema=key_schema("pk"),
                                  AttributeDefinitions=definitions(pk="S"),
                                  BillingMode="PAY_PER_REQUEST")
                return True
            except west.exceptions.LimitExceededException:
                return False

        self.assertTrue(eventually(create_over), "the deleted table still counted")


def padded(letter):
    """An item of ITEM_BYTES whose padding is all `letter`."""
    return {"pk": {"S": "k00000"}, "g": {"S": "x"}, "pad": {"S": letter * PAD}}


class DynamoDbStreamBoundTest(ItemClients, ServerTestCase):

    server_config = {"dynamodb": {"max_bytes": MAX_BYTES}}

    def test_records_a_stream_retains_fill_the_byte_bound(self):
        client = self.server.client("dynamodb", region=EAST)
        streams = self.server.client("dynamodbstreams", region=EAST)
        client.create_table(TableName="Churn", KeySchema=key_schema("pk"),
                            AttributeDefinitions=definitions(pk="S"),
                            BillingMode="PAY_PER_REQUEST",
                            StreamSpecification={"StreamEnabled": True,
                                                 "StreamViewType": "NEW_AND_OLD_IMAGES"})
        client.get_waiter("table_exists").wait(
            TableName="Churn", WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})
        written = 0
        refusal = None
        for number in range(200):
            try:
                client.put_item(TableName="Churn", Item=padded("pq"[number % 2]))
            except client.exceptions.ClientError as refused:
                refusal = refused.response["Error"]
                break
            written += 1
        self.assertIsNotNone(refusal, "200 overwrites of one item were never refused")
        self.assertEqual(refusal["Code"], "RequestLimitExceeded", refusal)
        self.assertIn(str(MAX_BYTES), refusal["Message"])
        # The table holds one item; each record its key and both images (the first one only the
        # new image): the records fill the rest of the bound.
        key_bytes = len("pk") + len("k00000")
        self.assertEqual(written, 1 + (MAX_BYTES - 2 * ITEM_BYTES - key_bytes)
                         // (key_bytes + 2 * ITEM_BYTES))
        self.assertEqual(client.describe_table(TableName="Churn")["Table"]["TableSizeBytes"],
                         ITEM_BYTES)

        # The refused write left the item and the stream as they were.
        last = "pq"[(written - 1) % 2] * PAD
        self.assertEqual(client.get_item(TableName="Churn", Key={"pk": {"S": "k00000"}})
                         ["Item"]["pad"]["S"], last)
        arn = client.describe_table(TableName="Churn")["Table"]["LatestStreamArn"]
        shard = streams.describe_stream(StreamArn=arn)["StreamDescription"]["Shards"][0]["ShardId"]

        def records():
            iterator = streams.get_shard_iterator(
                StreamArn=arn, ShardId=shard, ShardIteratorType="TRIM_HORIZON")["ShardIterator"]
            out = []
            while iterator:
                page = streams.get_records(ShardIterator=iterator)
                out += page["Records"]
                iterator = page.get("NextShardIterator") if page["Records"] else None
            return out

        self.assertEqual(len(records()), written)
        self.assertEqual(records()[-1]["dynamodb"]["NewImage"]["pad"]["S"], last)

        # A batch or transaction whose writes together do not fit is refused before any of them:
        # its small write leaves no record either.
        tiny = {"pk": {"S": "tiny"}}
        refused_requests = {
            "BatchWriteItem": lambda: client.batch_write_item(RequestItems={"Churn": [
                {"PutRequest": {"Item": tiny}}, {"PutRequest": {"Item": big(1)}}]}),
            "TransactWriteItems": lambda: client.transact_write_items(TransactItems=[
                {"Put": {"TableName": "Churn", "Item": tiny}},
                {"Put": {"TableName": "Churn", "Item": big(1)}}]),
        }
        for name, request in refused_requests.items():
            with self.subTest(name):
                self.refused(request, "RequestLimitExceeded")
        self.assertEqual(len(records()), written)
        self.assertNotIn("Item", client.get_item(TableName="Churn", Key={"pk": {"S": "tiny"}}))
        # The small write alone fits.
        client.put_item(TableName="Churn", Item=tiny)
        self.assertEqual(len(records()), written + 1)

        # A deletion still fits (its record holds the image the table gave up, and the keys);
        # the table's stream still holds the bytes.
        client.delete_item(TableName="Churn", Key={"pk": {"S": "k00000"}})
        self.assertEqual(client.describe_table(TableName="Churn")["Table"]["TableSizeBytes"],
                         len("pk") + len("tiny"))
        self.refused(lambda: client.put_item(TableName="Churn", Item=padded("p")),
                     "RequestLimitExceeded")


class DynamoDbRestoreBoundTest(ItemClients, ServerTestCase):

    server_config = {"dynamodb": {"max_bytes": MAX_BYTES}}

    def test_restores_and_imports_past_the_byte_bound_are_refused(self):
        client = self.server.client("dynamodb", region=EAST)
        s3 = self.server.client("s3", region=EAST)
        client.create_table(TableName="Source", KeySchema=key_schema("pk"),
                            AttributeDefinitions=definitions(pk="S"),
                            BillingMode="PAY_PER_REQUEST")
        client.get_waiter("table_exists").wait(
            TableName="Source", WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})
        # More than a third of the bound: beside the table and its backup (which counts its
        # items too) a third copy does not fit.
        count = MAX_BYTES // ITEM_BYTES * 2 // 5
        for number in range(count):
            client.put_item(TableName="Source", Item=big(number))
        backup = client.create_backup(TableName="Source", BackupName="full")["BackupDetails"]
        s3.create_bucket(Bucket="imp")
        s3.put_object(Bucket="imp", Key="in/items.json", Body="".join(
            json.dumps({"Item": big(number)}) + "\n" for number in range(count)).encode())

        self.refused(lambda: client.restore_table_from_backup(
            TargetTableName="Copy", BackupArn=backup["BackupArn"]), "RequestLimitExceeded")
        imported = client.import_table(
            S3BucketSource={"S3Bucket": "imp", "S3KeyPrefix": "in/"},
            InputFormat="DYNAMODB_JSON",
            TableCreationParameters={"TableName": "Imported", "KeySchema": key_schema("pk"),
                                     "AttributeDefinitions": definitions(pk="S"),
                                     "BillingMode": "PAY_PER_REQUEST"})["ImportTableDescription"]
        described = eventually(lambda: (lambda found: found if found["ImportStatus"] !=
                                        "IN_PROGRESS" else None)(client.describe_import(
                                            ImportArn=imported["ImportArn"])
                                            ["ImportTableDescription"]))
        self.assertEqual((described["ImportStatus"], described["FailureCode"]),
                         ("FAILED", "RequestLimitExceeded"), described)
        self.assertIn(str(MAX_BYTES), described["FailureMessage"])
        self.assertEqual(client.list_tables()["TableNames"], ["Source"])

        # Once the source table is gone its copy fits beside the backup.
        client.delete_table(TableName="Source")

        def restored():
            try:
                client.restore_table_from_backup(TargetTableName="Copy",
                                                 BackupArn=backup["BackupArn"])
                return True
            except client.exceptions.ClientError as refusal:
                self.assertEqual(refusal.response["Error"]["Code"], "RequestLimitExceeded")
                return False

        self.assertTrue(eventually(restored), "the deleted table's bytes never came back")
        client.get_waiter("table_exists").wait(
            TableName="Copy", WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})
        self.assertEqual(client.describe_table(TableName="Copy")["Table"]["ItemCount"], count)


if __name__ == "__main__":
    unittest.main()
