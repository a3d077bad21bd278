"""DynamoDB batches and transactions end to end: boto3's batch_writer and the plain client write
many items across tables all or nothing; BatchGetItem hands back what does not fit in its 16 MB
reply as UnprocessedKeys in the request's own form; TransactWriteItems is cancelled with its
reasons in action order and changes nothing, or commits every table; a ClientRequestToken makes a
repeat answer the first reply without writing again; the AWS CLI sends both from files; bad input
is refused with DynamoDB's words and writes nothing; and under load, transfers between two
tables are never seen half done.
"""

import json
import os
import random
import shutil
import tempfile
import threading
import unittest
import uuid
from decimal import Decimal

from botocore.exceptions import ClientError

from harness import ACCOUNT_ID, ServerTestCase
from test_dynamodb_items import ItemClients, definitions, key_schema
from test_dynamodb_tables import TableClients

EAST = "us-east-1"


def create_tables(client, tables):
    """tables: name -> (hash name, range name or None)."""
    for name, (hash_name, range_name) in tables.items():
        types = {hash_name: "S"}
        if range_name:
            types[range_name] = "S"
        client.create_table(TableName=name, KeySchema=key_schema(hash_name, range_name),
                            AttributeDefinitions=definitions(**types),
                            BillingMode="PAY_PER_REQUEST")
    waiter = client.get_waiter("table_exists")
    for name in tables:
        waiter.wait(TableName=name, WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})


def scan_all(client, table):
    items, start = [], None
    while True:
        page = client.scan(TableName=table, **({"ExclusiveStartKey": start} if start else {}))
        items.extend(page["Items"])
        start = page.get("LastEvaluatedKey")
        if not start:
            return items


def put(table, item):
    return {"Put": {"TableName": table, "Item": item}}


class BatchesTest(ItemClients, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.client = cls.server.client("dynamodb", region=EAST)
        create_tables(cls.client, {
            "Music": ("Artist", "SongTitle"), "Albums": ("Artist", None), "Big": ("pk", None),
            "TblA": ("pk", None), "TblB": ("pk", None), "TblC": ("pk", None), "Scratch": ("pk", None)})

    def test_batch_writer_puts_and_deletes(self):
        table = self.table("Music")
        with table.batch_writer() as writer:
            for i in range(100):
                writer.put_item(Item={"Artist": "W", "SongTitle": f"s{i:03}", "n": i})
            for i in range(10):
                writer.delete_item(Key={"Artist": "W", "SongTitle": f"s{i:03}"})
        titles = sorted(item["SongTitle"]["S"] for item in scan_all(self.client, "Music")
                        if item["Artist"]["S"] == "W")
        self.assertEqual(titles, [f"s{i:03}" for i in range(10, 100)])

    def test_batch_writer_overwrite_by_keys_keeps_the_last(self):
        table = self.table("Music")
        with table.batch_writer(overwrite_by_pkeys=["Artist", "SongTitle"]) as writer:
            writer.put_item(Item={"Artist": "O", "SongTitle": "t", "v": 1})
            writer.put_item(Item={"Artist": "O", "SongTitle": "t", "v": 2})
        item = table.get_item(Key={"Artist": "O", "SongTitle": "t"})["Item"]
        self.assertEqual(item["v"], Decimal(2))

    def test_repeated_key_writes_nothing(self):
        requests = [{"PutRequest": {"Item": {"pk": {"S": "dup"}, "v": {"N": str(i)}}}}
                    for i in range(2)]
        requests.insert(0, {"PutRequest": {"Item": {"pk": {"S": "fresh"}}}})
        self.refused(lambda: self.client.batch_write_item(RequestItems={
            "Albums": [{"PutRequest": {"Item": {"Artist": {"S": "first"}}}}], "Scratch": requests}),
            "ValidationException", "Provided list of item keys contains duplicates")
        self.assertNotIn("Item", self.client.get_item(TableName="Albums",
                                                      Key={"Artist": {"S": "first"}}))
        self.assertNotIn("Item", self.client.get_item(TableName="Scratch",
                                                      Key={"pk": {"S": "fresh"}}))

    def test_batch_write_reports_capacity_per_table(self):
        reply = self.client.batch_write_item(RequestItems={
            "TblA": [{"PutRequest": {"Item": {"pk": {"S": f"cap{i}"}}}} for i in range(3)],
            "TblB": [{"DeleteRequest": {"Key": {"pk": {"S": "none"}}}}]},
            ReturnConsumedCapacity="TOTAL")
        self.assertEqual(reply["UnprocessedItems"], {})
        self.assertEqual(sorted((c["TableName"], c["CapacityUnits"])
                                for c in reply["ConsumedCapacity"]), [("TblA", 3.0), ("TblB", 1.0)])

    def test_batch_get_over_two_tables_with_a_missing_key(self):
        self.client.put_item(TableName="Albums", Item={"Artist": {"S": "g1"}, "x": {"S": "1"}})
        self.client.put_item(TableName="Music",
                             Item={"Artist": {"S": "g1"}, "SongTitle": {"S": "a"}})
        arn = f"arn:aws:dynamodb:{EAST}:{ACCOUNT_ID}:table/Music"
        reply = self.client.batch_get_item(RequestItems={
            "Albums": {"Keys": [{"Artist": {"S": "g1"}}, {"Artist": {"S": "missing"}}],
                       "ProjectionExpression": "#x", "ExpressionAttributeNames": {"#x": "x"}},
            arn: {"Keys": [{"Artist": {"S": "g1"}, "SongTitle": {"S": "a"}}],
                  "ConsistentRead": True}}, ReturnConsumedCapacity="TOTAL")
        self.assertEqual(reply["Responses"]["Albums"], [{"x": {"S": "1"}}])
        self.assertEqual(reply["Responses"][arn],
                         [{"Artist": {"S": "g1"}, "SongTitle": {"S": "a"}}])
        self.assertEqual(reply["UnprocessedKeys"], {})
        self.assertEqual(sorted((c["TableName"], c["CapacityUnits"])
                                for c in reply["ConsumedCapacity"]),
                         [("Albums", 1.0), ("Music", 1.0)])

    def test_batch_get_hands_back_what_does_not_fit(self):
        blob = "x" * (400 * 1024 - 100)
        for start in range(0, 50, 25):
            self.client.batch_write_item(RequestItems={"Big": [
                {"PutRequest": {"Item": {"pk": {"S": f"big{i:02}"}, "blob": {"S": blob}}}}
                for i in range(start, start + 25)]})
        request = {"Big": {"Keys": [{"pk": {"S": f"big{i:02}"}} for i in range(50)],
                           "ProjectionExpression": "pk, #b",
                           "ExpressionAttributeNames": {"#b": "blob"}, "ConsistentRead": True}}
        reply = self.client.batch_get_item(RequestItems=request)
        first = reply["Responses"]["Big"]
        left = reply["UnprocessedKeys"]["Big"]
        self.assertTrue(0 < len(first) < 50)
        self.assertEqual(len(first) + len(left["Keys"]), 50)
        self.assertEqual({k: v for k, v in left.items() if k != "Keys"},
                         {k: v for k, v in request["Big"].items() if k != "Keys"})
        rest = self.client.batch_get_item(RequestItems=reply["UnprocessedKeys"])
        self.assertEqual(rest["UnprocessedKeys"], {})
        found = sorted(item["pk"]["S"] for item in first + rest["Responses"]["Big"])
        self.assertEqual(found, [f"big{i:02}" for i in range(50)])

    def test_cancelled_transaction_changes_nothing(self):
        self.client.put_item(TableName="TblC", Item={"pk": {"S": "c1"}, "v": {"N": "1"}})
        self.client.put_item(TableName="TblB", Item={"pk": {"S": "b1"}, "old": {"S": "yes"}})
        items = [put("TblA", {"pk": {"S": "a-cancel"}}),
                 {"ConditionCheck": {"TableName": "TblB", "Key": {"pk": {"S": "b1"}},
                                     "ConditionExpression": "attribute_exists(nothing)"}},
                 {"Update": {"TableName": "TblC", "Key": {"pk": {"S": "c1"}},
                             "UpdateExpression": "SET v = :two",
                             "ExpressionAttributeValues": {":two": {"N": "2"}}}}]
        response = self.refused(
            lambda: self.client.transact_write_items(TransactItems=items),
            "TransactionCanceledException",
            "Transaction cancelled, please refer cancellation reasons for specific reasons "
            "[None, ConditionalCheckFailed, None]")
        self.assertEqual([r["Code"] for r in response["CancellationReasons"]],
                         ["None", "ConditionalCheckFailed", "None"])
        self.assertNotIn("Item", response["CancellationReasons"][1])
        self.assertNotIn("Item", self.client.get_item(TableName="TblA",
                                                      Key={"pk": {"S": "a-cancel"}}))
        self.assertEqual(self.client.get_item(TableName="TblC", Key={"pk": {"S": "c1"}})["Item"],
                         {"pk": {"S": "c1"}, "v": {"N": "1"}})
        items[1]["ConditionCheck"]["ReturnValuesOnConditionCheckFailure"] = "ALL_OLD"
        response = self.refused(lambda: self.client.transact_write_items(TransactItems=items),
                                "TransactionCanceledException")
        self.assertEqual(response["CancellationReasons"][1],
                         {"Code": "ConditionalCheckFailed",
                          "Message": "The conditional request failed",
                          "Item": {"pk": {"S": "b1"}, "old": {"S": "yes"}}})

    def test_two_table_transaction_and_capacity(self):
        reply = self.client.transact_write_items(TransactItems=[
            put("TblA", {"pk": {"S": "both"}, "pad": {"S": "p" * 1530}}),
            put("TblB", {"pk": {"S": "both"}})], ReturnConsumedCapacity="TOTAL")
        self.assertEqual(sorted((c["TableName"], c["CapacityUnits"])
                                for c in reply["ConsumedCapacity"]), [("TblA", 4.0), ("TblB", 2.0)])
        for table in ("TblA", "TblB"):
            self.assertIn("Item", self.client.get_item(TableName=table,
                                                       Key={"pk": {"S": "both"}}))

    def test_transact_get_items(self):
        five = "f" * (5 * 1024 - 20)
        self.client.put_item(TableName="Scratch", Item={"pk": {"S": "g5a"}, "d": {"S": five}})
        self.client.put_item(TableName="Scratch", Item={"pk": {"S": "g5b"}, "d": {"S": five}})
        reply = self.client.transact_get_items(TransactItems=[
            {"Get": {"TableName": "Scratch", "Key": {"pk": {"S": "g5a"}},
                     "ProjectionExpression": "pk"}},
            {"Get": {"TableName": "TblA", "Key": {"pk": {"S": "never"}}}},
            {"Get": {"TableName": "Scratch", "Key": {"pk": {"S": "g5b"}}}}],
            ReturnConsumedCapacity="TOTAL")
        self.assertEqual(reply["Responses"][0], {"Item": {"pk": {"S": "g5a"}}})
        self.assertEqual(reply["Responses"][1], {})
        self.assertEqual(reply["Responses"][2]["Item"]["d"]["S"], five)
        self.assertEqual(sorted((c["TableName"], c["CapacityUnits"])
                                for c in reply["ConsumedCapacity"]),
                         [("Scratch", 8.0), ("TblA", 2.0)])

    def test_client_request_token_answers_the_first_reply(self):
        token = str(uuid.uuid4())
        items = [{"Update": {"TableName": "Scratch", "Key": {"pk": {"S": "counter"}},
                             "UpdateExpression": "ADD n :one",
                             "ExpressionAttributeValues": {":one": {"N": "1"}}}}]
        first = self.client.transact_write_items(TransactItems=items, ClientRequestToken=token,
                                                 ReturnConsumedCapacity="TOTAL")
        second = self.client.transact_write_items(TransactItems=items, ClientRequestToken=token,
                                                  ReturnConsumedCapacity="TOTAL")
        self.assertEqual(first["ConsumedCapacity"], second["ConsumedCapacity"])
        stored = self.client.get_item(TableName="Scratch", Key={"pk": {"S": "counter"}})["Item"]
        self.assertEqual(stored["n"], {"N": "1"})
        items[0]["Update"]["ExpressionAttributeValues"][":one"] = {"N": "2"}
        self.refused(lambda: self.client.transact_write_items(
            TransactItems=items, ClientRequestToken=token, ReturnConsumedCapacity="TOTAL"),
            "IdempotentParameterMismatchException",
            "Request parameters do not match the parameters of the previous request with the "
            "same client token")

    def test_bad_input_writes_nothing(self):
        def writes(table, count, prefix):
            return [{"PutRequest": {"Item": {"pk": {"S": f"{prefix}{i}"}}}} for i in range(count)]

        big = "z" * (700 * 1024)
        cases = [
            (lambda: self.client.batch_write_item(RequestItems={"Scratch": writes("Scratch", 26, "bad")}),
             "1 validation error detected: Value at 'requestItems' failed to satisfy constraint: "
             "Map value must satisfy constraint: [Member must have length less than or equal to "
             "25, Member must have length greater than or equal to 1]"),
            (lambda: self.client.batch_write_item(RequestItems={
                "Scratch": writes("Scratch", 13, "bad"), "TblA": writes("TblA", 13, "bad")}),
             "Too many items requested for the BatchWriteItem call"),
            (lambda: self.client.batch_write_item(RequestItems={"Scratch": [
                {"PutRequest": {"Item": {"pk": {"S": "bad"}}},
                 "DeleteRequest": {"Key": {"pk": {"S": "bad"}}}}]}),
             "Supplied WriteRequest must contain exactly one of PutRequest or DeleteRequest"),
            (lambda: self.client.transact_write_items(TransactItems=[
                put("Scratch", {"pk": {"S": "bad"}}),
                {"Delete": {"TableName": "Scratch", "Key": {"pk": {"S": "bad"}}}}]),
             "Transaction request cannot include multiple operations on one item"),
            (lambda: self.client.transact_write_items(
                TransactItems=[put("Scratch", {"pk": {"S": "bad"}})], ClientRequestToken="t" * 37),
             "1 validation error detected: Value '" + "t" * 37 + "' at 'clientRequestToken' "
             "failed to satisfy constraint: Member must have length less than or equal to 36"),
            (lambda: self.client.transact_write_items(TransactItems=[
                put("Scratch", {"pk": {"S": "bad"}}), put("Nowhere", {"pk": {"S": "bad"}})]),
             "Requested resource not found"),
            (lambda: self.client.transact_write_items(TransactItems=[
                put("Scratch", {"pk": {"S": f"bad{i}"}, "d": {"S": "y" * 399_000}})
                for i in range(11)]),
             "The aggregate size of the items in the transaction exceeded 4 MB"),
            (lambda: self.client.batch_write_item(RequestItems={"Scratch": [
                {"PutRequest": {"Item": {"pk": {"S": f"bad{i}"}, "d": {"S": big}}}}
                for i in range(25)]}),
             "The total size of the items in the BatchWriteItem request exceeded 16 MB"),
            (lambda: self.client.transact_write_items(TransactItems=[
                put("Scratch", {"pk": {"S": "bad"}}),
                {"Update": {"TableName": "TblA", "Key": {"pk": {"S": "bad"}},
                            "UpdateExpression": "SET pk = :v",
                            "ExpressionAttributeValues": {":v": {"S": "w"}}}}]),
             "One or more parameter values were invalid: Cannot update attribute pk. This "
             "attribute is part of the key"),
        ]
        for call, message in cases:
            with self.subTest(message=message[:60]):
                code = ("ResourceNotFoundException" if message == "Requested resource not found"
                        else "ValidationException")
                response = self.refused(call, code, message)
                self.assertNotIn("CancellationReasons", response)
        too_many = self.refused(lambda: self.client.transact_write_items(
            TransactItems=[put("Scratch", {"pk": {"S": f"bad{i}"}}) for i in range(101)]),
            "ValidationException")
        self.assertTrue(too_many["Error"]["Message"].endswith(
            "TransactWriteItem@10000065]' at 'transactItems' failed to satisfy constraint: "
            "Member must have length less than or equal to 100"))
        for table in ("Scratch", "TblA"):
            left = [item for item in scan_all(self.client, table)
                    if item["pk"]["S"].startswith("bad")]
            self.assertEqual(left, [], table)

    def test_transfers_are_never_seen_half_done(self):
        counters, start = 4, 1000
        for i in range(counters):
            self.client.put_item(TableName="TblA", Item={"pk": {"S": f"acct{i}"}, "n": {"N": str(start)}})
            self.client.put_item(TableName="TblB", Item={"pk": {"S": f"acct{i}"}, "n": {"N": "0"}})
        total = counters * start
        committed = [0] * 8
        failures, stop = [], threading.Event()

        def mover(slot):
            client = self.server.client("dynamodb", region=EAST)
            rng = random.Random(slot)
            for _ in range(40):
                i = rng.randrange(counters)
                try:
                    client.transact_write_items(TransactItems=[
                        {"Update": {"TableName": "TblA", "Key": {"pk": {"S": f"acct{i}"}},
                                    "UpdateExpression": "SET n = n - :one",
                                    "ConditionExpression": "n >= :one",
                                    "ExpressionAttributeValues": {":one": {"N": "1"}}}},
                        {"Update": {"TableName": "TblB", "Key": {"pk": {"S": f"acct{i}"}},
                                    "UpdateExpression": "SET n = n + :one",
                                    "ExpressionAttributeValues": {":one": {"N": "1"}}}}])
                    committed[slot] += 1
                except ClientError as error:
                    failures.append(error.response["Error"])

        def reader():
            client = self.server.client("dynamodb", region=EAST)
            while not stop.is_set():
                gets = [{"Get": {"TableName": table, "Key": {"pk": {"S": f"acct{i}"}}}}
                        for table in ("TblA", "TblB") for i in range(counters)]
                reply = client.transact_get_items(TransactItems=gets)
                seen = sum(int(r["Item"]["n"]["N"]) for r in reply["Responses"])
                if seen != total:
                    failures.append({"read": seen})

        readers = [threading.Thread(target=reader) for _ in range(8)]
        movers = [threading.Thread(target=mover, args=(slot,)) for slot in range(8)]
        for thread in readers + movers:
            thread.start()
        for thread in movers:
            thread.join(timeout=120)
        stop.set()
        for thread in readers:
            thread.join(timeout=30)
        self.assertEqual(failures, [])
        moved = sum(int(self.client.get_item(TableName="TblB", Key={"pk": {"S": f"acct{i}"}})
                        ["Item"]["n"]["N"]) for i in range(counters))
        self.assertEqual(moved, sum(committed))
        left = sum(int(self.client.get_item(TableName="TblA", Key={"pk": {"S": f"acct{i}"}})
                       ["Item"]["n"]["N"]) for i in range(counters))
        self.assertEqual(left + moved, total)


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class BatchesCliTest(TableClients, ServerTestCase):

    server_config = None

    def test_batch_write_and_cancelled_transaction_from_files(self):
        create_tables(self.client(), {"One": ("pk", None), "Two": ("pk", None)})
        with tempfile.TemporaryDirectory() as folder:
            writes = os.path.join(folder, "w.json")
            with open(writes, "w") as out:
                json.dump({"One": [{"PutRequest": {"Item": {"pk": {"S": f"o{i}"}}}}
                                   for i in range(13)],
                           "Two": [{"PutRequest": {"Item": {"pk": {"S": f"t{i}"}}}}
                                   for i in range(12)]}, out)
            reply = self.aws_json("dynamodb", "batch-write-item",
                                  "--request-items", f"file://{writes}")
            self.assertEqual(reply, {"UnprocessedItems": {}})
            self.assertEqual(len(scan_all(self.client(), "One")), 13)
            self.assertEqual(len(scan_all(self.client(), "Two")), 12)
            transaction = os.path.join(folder, "t.json")
            with open(transaction, "w") as out:
                json.dump([
                    {"Put": {"TableName": "One", "Item": {"pk": {"S": "new"}}}},
                    {"ConditionCheck": {"TableName": "Two", "Key": {"pk": {"S": "t0"}},
                                        "ConditionExpression": "attribute_not_exists(pk)"}},
                    {"Delete": {"TableName": "Two", "Key": {"pk": {"S": "t1"}}}}], out)
            status, _, err = self.aws("dynamodb", "transact-write-items",
                                      "--transact-items", f"file://{transaction}")
            self.assertNotEqual(status, 0)
            self.assertIn("(TransactionCanceledException)", err)
            self.assertIn("[None, ConditionalCheckFailed, None]", err)
            self.assertEqual(len(scan_all(self.client(), "One")), 13)
            self.assertEqual(len(scan_all(self.client(), "Two")), 12)


if __name__ == "__main__":
    unittest.main()
