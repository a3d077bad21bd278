"""DynamoDB Query and Scan end to end: boto3's Table resource with Key and Attr conditions,
forward and backward, on the table, a global index and a local KEYS_ONLY index read through the
table; the client's query and scan paginators and parallel scan segments return every item
exactly once; legacy KeyConditions, QueryFilter, ScanFilter and AttributesToGet; the paging rules
of Limit and the 1 MiB page; the AWS CLI's automatic paging and --starting-token; and bad input
refused with DynamoDB's words before anything is read.
"""

import concurrent.futures
import json
import shutil
import unittest
from decimal import Decimal

import botocore.config
from boto3.dynamodb.conditions import Attr, Key
from botocore.exceptions import ClientError

from harness import ServerTestCase, session
from test_dynamodb_items import definitions, key_schema
from test_dynamodb_tables import TableClients

EAST = "us-east-1"


def create_music(client):
    client.create_table(
        TableName="Music", KeySchema=key_schema("Artist", "SongTitle"),
        AttributeDefinitions=definitions(Artist="S", SongTitle="S", Album="S", Year="N"),
        GlobalSecondaryIndexes=[{"IndexName": "ByAlbum", "KeySchema": key_schema("Album"),
                                 "Projection": {"ProjectionType": "ALL"}}],
        LocalSecondaryIndexes=[{"IndexName": "ByYear", "KeySchema": key_schema("Artist", "Year"),
                                "Projection": {"ProjectionType": "KEYS_ONLY"}}],
        BillingMode="PAY_PER_REQUEST")
    client.get_waiter("table_exists").wait(TableName="Music",
                                           WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})


def song(artist, number):
    return {"Artist": artist, "SongTitle": f"S{number:02d}", "Album": f"Album{number % 3}",
            "Year": 1990 + number, "Price": number % 10}


class QueryScanTest(ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.client = cls.server.client("dynamodb", region=EAST)
        create_music(cls.client)
        cls.client.create_table(TableName="Wide", KeySchema=key_schema("pk", "sk"),
                                AttributeDefinitions=definitions(pk="S", sk="N"),
                                BillingMode="PAY_PER_REQUEST")
        cls.client.get_waiter("table_exists").wait(
            TableName="Wide", WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})
        music = cls.table("Music")
        for number in range(40):
            music.put_item(Item=song("A", number))
        for number in range(5):
            music.put_item(Item=song("B", number))

        def fill(first):
            wide = cls.table("Wide")
            for number in range(first, 1000, 8):
                wide.put_item(Item={"pk": f"p{number % 97}", "sk": number})

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(fill, range(8)))

    @classmethod
    def table(cls, name):
        resource = session().resource(
            "dynamodb", region_name=EAST, endpoint_url=cls.server.endpoint,
            aws_access_key_id=cls.server.access_key,
            aws_secret_access_key=cls.server.secret_key,
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        return resource.Table(name)

    def refused(self, call, message):
        with self.assertRaises(ClientError) as caught:
            call()
        error = caught.exception.response["Error"]
        self.assertEqual((error["Code"], error["Message"]), ("ValidationException", message))

    def titles(self, items):
        return [item["SongTitle"] for item in items]

    def test_resource_queries(self):
        music = self.table("Music")
        between = Key("Artist").eq("A") & Key("SongTitle").between("S05", "S12")
        expected = [f"S{n:02d}" for n in range(5, 13)]
        self.assertEqual(self.titles(music.query(KeyConditionExpression=between)["Items"]),
                         expected)
        backward = music.query(KeyConditionExpression=between, ScanIndexForward=False)
        self.assertEqual(self.titles(backward["Items"]), expected[::-1])
        prefixed = music.query(
            KeyConditionExpression=Key("Artist").eq("A") & Key("SongTitle").begins_with("S1"))
        self.assertEqual(self.titles(prefixed["Items"]), [f"S{n}" for n in range(10, 20)])
        filtered = music.query(KeyConditionExpression=Key("Artist").eq("A"),
                               FilterExpression=Attr("Price").gt(5))
        self.assertEqual(filtered["Count"], 16)
        self.assertEqual(filtered["ScannedCount"], 40)
        self.assertTrue(all(item["Price"] > 5 for item in filtered["Items"]))
        counted = music.query(KeyConditionExpression=Key("Artist").eq("A"), Select="COUNT")
        self.assertEqual((counted["Count"], counted["ScannedCount"]), (40, 40))
        self.assertNotIn("Items", counted)
        album = music.query(IndexName="ByAlbum", KeyConditionExpression=Key("Album").eq("Album1"))
        self.assertEqual(album["Count"], 13 + 2)
        self.assertTrue(all(item["Album"] == "Album1" for item in album["Items"]))
        self.assertIn("Price", album["Items"][0])
        years = music.query(IndexName="ByYear",
                            KeyConditionExpression=Key("Artist").eq("A") & Key("Year").gte(2020),
                            ProjectionExpression="SongTitle, Price, #y",
                            ExpressionAttributeNames={"#y": "Year"})
        self.assertEqual([item["Year"] for item in years["Items"]], list(range(2020, 2030)))
        self.assertEqual(years["Items"][0], {"SongTitle": "S30", "Price": Decimal(0),
                                             "Year": Decimal(2020)})
        keys_only = music.query(IndexName="ByYear", KeyConditionExpression=Key("Artist").eq("B"))
        self.assertEqual(set(keys_only["Items"][0]), {"Artist", "SongTitle", "Year"})
        self.assertNotIn("LastEvaluatedKey", keys_only)

    def test_paginators_return_every_item_once(self):
        query = self.client.get_paginator("query")
        for forward in (True, False):
            seen = []
            for page in query.paginate(TableName="Music", ScanIndexForward=forward,
                                       KeyConditionExpression="Artist = :a",
                                       ExpressionAttributeValues={":a": {"S": "A"}},
                                       PaginationConfig={"PageSize": 3}):
                self.assertLessEqual(page["ScannedCount"], 3)
                seen += [item["SongTitle"]["S"] for item in page["Items"]]
            expected = [f"S{n:02d}" for n in range(40)]
            self.assertEqual(seen, expected if forward else expected[::-1])
        scan = self.client.get_paginator("scan")
        seen = []
        for page in scan.paginate(TableName="Wide", PaginationConfig={"PageSize": 7}):
            seen += [int(item["sk"]["N"]) for item in page["Items"]]
        self.assertEqual(sorted(seen), list(range(1000)))
        segments = []
        for segment in range(4):
            part = set()
            for page in scan.paginate(TableName="Wide", Segment=segment, TotalSegments=4,
                                      PaginationConfig={"PageSize": 50}):
                part |= {int(item["sk"]["N"]) for item in page["Items"]}
            segments.append(part)
        self.assertEqual(sum(len(part) for part in segments), 1000)
        self.assertEqual(set().union(*segments), set(range(1000)))
        for part in segments:
            # every item of one partition lies in one segment
            partitions = {number % 97 for number in part}
            self.assertEqual(len(part), sum(len(range(p, 1000, 97)) for p in partitions))

    def test_index_scan_and_start_keys(self):
        scan = self.client.get_paginator("scan")
        seen = []
        for page in scan.paginate(TableName="Music", IndexName="ByYear",
                                  PaginationConfig={"PageSize": 4}):
            seen += [(item["Artist"]["S"], item["SongTitle"]["S"]) for item in page["Items"]]
            if "LastEvaluatedKey" in page:
                self.assertEqual(set(page["LastEvaluatedKey"]), {"Artist", "SongTitle", "Year"})
        self.assertEqual(len(seen), 45)
        self.assertEqual(len(set(seen)), 45)

    def test_legacy_members(self):
        client = self.client
        legacy = client.query(
            TableName="Music",
            KeyConditions={"Artist": {"ComparisonOperator": "EQ",
                                      "AttributeValueList": [{"S": "A"}]},
                           "SongTitle": {"ComparisonOperator": "BEGINS_WITH",
                                         "AttributeValueList": [{"S": "S2"}]}},
            QueryFilter={"Price": {"ComparisonOperator": "LT",
                                   "AttributeValueList": [{"N": "3"}]}},
            AttributesToGet=["SongTitle", "Price"])
        self.assertEqual(legacy["Items"], [{"SongTitle": {"S": f"S2{n}"}, "Price": {"N": str(n)}}
                                           for n in range(3)])
        self.assertEqual(legacy["ScannedCount"], 10)
        scanned = client.scan(
            TableName="Music",
            ScanFilter={"SongTitle": {"ComparisonOperator": "EQ",
                                      "AttributeValueList": [{"S": "S01"}]},
                        "Price": {"ComparisonOperator": "EQ",
                                  "AttributeValueList": [{"N": "9"}]}},
            ConditionalOperator="OR", AttributesToGet=["Artist", "SongTitle"])
        found = sorted((item["Artist"]["S"], item["SongTitle"]["S"]) for item in scanned["Items"])
        self.assertEqual(found, [("A", "S01"), ("A", "S09"), ("A", "S19"), ("A", "S29"),
                                 ("A", "S39"), ("B", "S01")])

    def test_paging_rules(self):
        client = self.client
        first = client.query(TableName="Music", KeyConditionExpression="Artist = :a",
                             FilterExpression="Price > :p", Limit=1,
                             ExpressionAttributeValues={":a": {"S": "A"}, ":p": {"N": "5"}})
        self.assertEqual((first["Count"], first["ScannedCount"]), (0, 1))
        self.assertEqual(first["LastEvaluatedKey"],
                         {"Artist": {"S": "A"}, "SongTitle": {"S": "S00"}})
        rest = client.query(TableName="Music", KeyConditionExpression="Artist = :a", Limit=5,
                            ExpressionAttributeValues={":a": {"S": "B"}})
        self.assertEqual(rest["Count"], 5)
        self.assertIn("LastEvaluatedKey", rest)
        empty = client.query(TableName="Music", KeyConditionExpression="Artist = :a", Limit=5,
                             ExpressionAttributeValues={":a": {"S": "B"}},
                             ExclusiveStartKey=rest["LastEvaluatedKey"])
        self.assertEqual((empty["Count"], empty["ScannedCount"]), (0, 0))
        self.assertNotIn("LastEvaluatedKey", empty)
        missing = client.query(TableName="Music", KeyConditionExpression="Artist = :a",
                               ExpressionAttributeValues={":a": {"S": "nobody"}})
        self.assertEqual((missing["Count"], missing["Items"]), (0, []))
        self.assertNotIn("LastEvaluatedKey", missing)
        big = self.table("Wide")
        for number in range(6):
            big.put_item(Item={"pk": "big", "sk": number, "blob": "x" * (300 * 1024)})
        page = client.query(TableName="Wide", KeyConditionExpression="pk = :p",
                            ExpressionAttributeValues={":p": {"S": "big"}},
                            ReturnConsumedCapacity="TOTAL", Select="COUNT")
        self.assertEqual(page["ScannedCount"], 4)
        self.assertEqual(page["LastEvaluatedKey"], {"pk": {"S": "big"}, "sk": {"N": "3"}})
        self.assertGreater(page["ConsumedCapacity"]["CapacityUnits"], 100)
        for number in range(6):
            big.delete_item(Key={"pk": "big", "sk": number})

    def test_bad_input(self):
        # Limit 0 and the lone Segment never leave a validating client.
        client = self.server.client("dynamodb", region=EAST, parameter_validation=False)
        by_artist = {"KeyConditionExpression": "Artist = :a",
                     "ExpressionAttributeValues": {":a": {"S": "A"}}}
        cases = [
            (lambda: client.query(TableName="Music"),
             "Either the KeyConditions or KeyConditionExpression parameter must be specified "
             "in the request."),
            (lambda: client.query(TableName="Music", **by_artist, ExclusiveStartKey={
                "Artist": {"S": "B"}, "SongTitle": {"S": "S01"}}),
             "The provided starting key is outside query boundaries based on provided "
             "conditions"),
            (lambda: client.query(TableName="Music", **by_artist, ExclusiveStartKey={
                "Artist": {"S": "A"}, "SongTitle": {"S": "S01"}, "Price": {"N": "1"}}),
             "The provided starting key is invalid: The provided key element does not match "
             "the schema"),
            (lambda: client.query(TableName="Music", IndexName="ByYear", **by_artist,
                                  ExclusiveStartKey={"Artist": {"S": "A"}, "Year": {"N": "1"}}),
             "The provided starting key is invalid: The provided key element does not match "
             "the schema"),
            (lambda: client.query(TableName="Music", **by_artist,
                                  FilterExpression="SongTitle = :a"),
             "Filter Expression can only contain non-primary key attributes: Primary key "
             "attribute: SongTitle"),
            (lambda: client.query(TableName="Music", IndexName="ByAlbum", ConsistentRead=True,
                                  KeyConditionExpression="Album = :a",
                                  ExpressionAttributeValues={":a": {"S": "Album1"}}),
             "Consistent reads are not supported on global secondary indexes"),
            (lambda: client.query(TableName="Music", IndexName="Nope", **by_artist),
             "The table does not have the specified index: Nope"),
            (lambda: client.query(TableName="Music", Select="ALL_PROJECTED_ATTRIBUTES",
                                  **by_artist),
             "ALL_PROJECTED_ATTRIBUTES can be used only when Querying using an IndexName"),
            (lambda: client.scan(TableName="Music", Segment=4, TotalSegments=4),
             "The Segment parameter is zero-based and must be less than parameter "
             "TotalSegments: Segment: 4 is not less than TotalSegments: 4"),
            (lambda: client.scan(TableName="Music", Segment=1),
             "The TotalSegments parameter is required but was not present in the request when "
             "Segment parameter is present"),
            (lambda: client.scan(TableName="Music", Limit=0),
             "1 validation error detected: Value '0' at 'limit' failed to satisfy constraint: "
             "Member must have value greater than or equal to 1"),
        ]
        for call, message in cases:
            with self.subTest(message=message):
                self.refused(call, message)
        accepted = client.scan(TableName="Music", FilterExpression="SongTitle = :t",
                               ExpressionAttributeValues={":t": {"S": "S01"}})
        self.assertEqual(accepted["Count"], 2)


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class QueryScanCliTest(TableClients, ServerTestCase):

    server_config = None

    def test_cli_paging(self):
        client = self.server.client("dynamodb", region=EAST)
        create_music(client)
        for number in range(25):
            client.put_item(TableName="Music", Item={"Artist": {"S": "A"},
                                                     "SongTitle": {"S": f"S{number:02d}"}})
        first = self.aws_json("dynamodb", "scan", "--table-name", "Music", "--max-items", "10")
        self.assertEqual(len(first["Items"]), 10)
        rest = self.aws_json("dynamodb", "scan", "--table-name", "Music",
                             "--starting-token", first["NextToken"])
        titles = [item["SongTitle"]["S"] for item in first["Items"] + rest["Items"]]
        self.assertEqual(sorted(titles), [f"S{n:02d}" for n in range(25)])
        backward = self.aws_json(
            "dynamodb", "query", "--table-name", "Music", "--key-condition-expression",
            "Artist = :a", "--expression-attribute-values", json.dumps({":a": {"S": "A"}}),
            "--no-scan-index-forward", "--page-size", "4")
        self.assertEqual([item["SongTitle"]["S"] for item in backward["Items"]],
                         [f"S{n:02d}" for n in range(24, -1, -1)])


if __name__ == "__main__":
    unittest.main()
