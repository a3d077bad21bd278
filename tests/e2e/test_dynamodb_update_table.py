"""DynamoDB UpdateTable end to end: the AWS CLI adds a global index to a table that holds items
(CREATING and backfilling, then ACTIVE and queryable with every earlier item) and deletes it;
billing moves to PAY_PER_REQUEST and back, the stream is turned off and on again (a new stream,
the old one DISABLED), deletion protection holds off delete-table, class, encryption and
on-demand limits are kept (an empty OnDemandThroughput clears them); bad requests get DynamoDB's
errors and change nothing.
"""

import json
import shutil
import time
import unittest

from harness import ServerTestCase
from test_dynamodb_tables import TableClients

GENRE_INDEX = ('[{"Create":{"IndexName":"ByGenre","KeySchema":[{"AttributeName":"Genre",'
               '"KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}}}]')


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class UpdateTableTest(TableClients, ServerTestCase):
    server_config = None

    def create(self, name, **extra):
        self.client().create_table(
            TableName=name, BillingMode="PAY_PER_REQUEST",
            AttributeDefinitions=[{"AttributeName": "Artist", "AttributeType": "S"}],
            KeySchema=[{"AttributeName": "Artist", "KeyType": "HASH"}], **extra)
        self.client().get_waiter("table_exists").wait(
            TableName=name, WaiterConfig={"Delay": 1, "MaxAttempts": 60})

    def describe(self, name):
        return self.client().describe_table(TableName=name)["Table"]

    def settled(self, name, deadline=60):
        """The description once the table and every index are ACTIVE (bounded poll)."""
        end = time.monotonic() + deadline
        while True:
            table = self.describe(name)
            indexes = table.get("GlobalSecondaryIndexes", [])
            if table["TableStatus"] == "ACTIVE" and all(
                    i["IndexStatus"] == "ACTIVE" for i in indexes):
                return table
            self.assertLess(time.monotonic(), end, table)
            time.sleep(0.1)

    def refused(self, code, message, *arguments):
        status, _, err = self.aws("dynamodb", "update-table", *arguments)
        self.assertNotEqual(status, 0, arguments)
        self.assertIn(f"({code})", err)
        self.assertIn(message, err)

    def test_an_index_added_to_a_table_with_items_is_backfilled(self):
        self.create("Music")
        for artist, genre in [("Acme", "Rock"), ("Bolt", "Rock"), ("Cove", "Jazz"), ("Dune", None)]:
            item = {"Artist": {"S": artist}}
            if genre:
                item["Genre"] = {"S": genre}
            self.client().put_item(TableName="Music", Item=item)

        shown = self.aws_json(
            "dynamodb", "update-table", "--table-name", "Music",
            "--attribute-definitions", "AttributeName=Genre,AttributeType=S",
            "--global-secondary-index-updates", GENRE_INDEX, "--query",
            "TableDescription.[TableStatus,GlobalSecondaryIndexes[0].IndexStatus,"
            "GlobalSecondaryIndexes[0].Backfilling]")
        self.assertEqual(shown, ["UPDATING", "CREATING", True])
        self.client().get_waiter("table_exists").wait(
            TableName="Music", WaiterConfig={"Delay": 1, "MaxAttempts": 60})
        index = self.settled("Music")["GlobalSecondaryIndexes"][0]
        self.assertEqual(index["ItemCount"], 3)
        self.assertFalse(index.get("Backfilling", False))
        found = self.aws_json("dynamodb", "query", "--table-name", "Music", "--index-name",
                              "ByGenre", "--key-condition-expression", "Genre = :g",
                              "--expression-attribute-values", '{":g":{"S":"Rock"}}')
        self.assertEqual(sorted(i["Artist"]["S"] for i in found["Items"]), ["Acme", "Bolt"])

        deleting = self.client().update_table(
            TableName="Music", GlobalSecondaryIndexUpdates=[{"Delete": {"IndexName": "ByGenre"}}])
        self.assertEqual(
            deleting["TableDescription"]["GlobalSecondaryIndexes"][0]["IndexStatus"], "DELETING")
        end = time.monotonic() + 60
        while "GlobalSecondaryIndexes" in self.describe("Music"):
            self.assertLess(time.monotonic(), end)
            time.sleep(0.1)
        self.assertEqual(self.settled("Music")["AttributeDefinitions"],
                         [{"AttributeName": "Artist", "AttributeType": "S"}])

    def test_billing_moves_to_on_demand_and_back(self):
        self.client().create_table(
            TableName="Billed",
            AttributeDefinitions=[{"AttributeName": "Artist", "AttributeType": "S"},
                                  {"AttributeName": "Album", "AttributeType": "S"}],
            KeySchema=[{"AttributeName": "Artist", "KeyType": "HASH"}],
            ProvisionedThroughput={"ReadCapacityUnits": 5, "WriteCapacityUnits": 5},
            GlobalSecondaryIndexes=[{
                "IndexName": "ByAlbum", "KeySchema": [{"AttributeName": "Album", "KeyType": "HASH"}],
                "Projection": {"ProjectionType": "ALL"},
                "ProvisionedThroughput": {"ReadCapacityUnits": 2, "WriteCapacityUnits": 2}}])
        self.settled("Billed")
        self.refused("ValidationException", "The provisioned throughput for the table will not "
                     "change. The requested value equals the current value.",
                     "--table-name", "Billed", "--provisioned-throughput",
                     "ReadCapacityUnits=5,WriteCapacityUnits=5")

        table = self.aws_json("dynamodb", "update-table", "--table-name", "Billed",
                              "--billing-mode", "PAY_PER_REQUEST")["TableDescription"]
        self.assertEqual(table["BillingModeSummary"]["BillingMode"], "PAY_PER_REQUEST")
        self.assertIn("LastUpdateToPayPerRequestDateTime", table["BillingModeSummary"])
        for throughput in (table["ProvisionedThroughput"],
                           table["GlobalSecondaryIndexes"][0]["ProvisionedThroughput"]):
            self.assertEqual((throughput["ReadCapacityUnits"], throughput["WriteCapacityUnits"]),
                             (0, 0))
        self.settled("Billed")
        self.refused("ValidationException", "One or more parameter values were invalid: Neither "
                     "ReadCapacityUnits nor WriteCapacityUnits can be specified when BillingMode "
                     "is PAY_PER_REQUEST", "--table-name", "Billed", "--provisioned-throughput",
                     "ReadCapacityUnits=1,WriteCapacityUnits=1")
        self.refused("ValidationException", "One or more parameter values were invalid: "
                     "ProvisionedThroughput must be specified for index: ByAlbum",
                     "--table-name", "Billed", "--billing-mode", "PROVISIONED",
                     "--provisioned-throughput", "ReadCapacityUnits=3,WriteCapacityUnits=3")

        back = self.client().update_table(
            TableName="Billed", BillingMode="PROVISIONED",
            ProvisionedThroughput={"ReadCapacityUnits": 3, "WriteCapacityUnits": 4},
            GlobalSecondaryIndexUpdates=[{"Update": {
                "IndexName": "ByAlbum",
                "ProvisionedThroughput": {"ReadCapacityUnits": 6, "WriteCapacityUnits": 7}}}])
        self.assertEqual(back["TableDescription"]["GlobalSecondaryIndexes"][0]["IndexStatus"],
                         "UPDATING")
        table = self.settled("Billed")
        self.assertEqual(table["BillingModeSummary"]["BillingMode"], "PROVISIONED")
        self.assertEqual(table["ProvisionedThroughput"]["WriteCapacityUnits"], 4)
        self.assertEqual(
            table["GlobalSecondaryIndexes"][0]["ProvisionedThroughput"]["ReadCapacityUnits"], 6)

    def test_the_stream_is_turned_off_and_on_again(self):
        self.create("Streamed", StreamSpecification={"StreamEnabled": True,
                                                     "StreamViewType": "KEYS_ONLY"})
        first = self.describe("Streamed")
        off = self.aws_json("dynamodb", "update-table", "--table-name", "Streamed",
                            "--stream-specification", "StreamEnabled=false")["TableDescription"]
        self.assertEqual(off["LatestStreamArn"], first["LatestStreamArn"])
        self.assertNotIn("StreamSpecification", off)
        self.settled("Streamed")
        self.refused("ValidationException", "Table does not have an enabled stream: TableName: "
                     "Streamed", "--table-name", "Streamed", "--stream-specification",
                     "StreamEnabled=false")
        on = self.aws_json("dynamodb", "update-table", "--table-name", "Streamed",
                           "--stream-specification",
                           "StreamEnabled=true,StreamViewType=NEW_IMAGE")["TableDescription"]
        self.assertNotEqual(on["LatestStreamLabel"], first["LatestStreamLabel"])
        self.assertEqual(on["StreamSpecification"],
                         {"StreamEnabled": True, "StreamViewType": "NEW_IMAGE"})
        listed = self.aws_json("dynamodbstreams", "list-streams", "--table-name",
                               "Streamed")["Streams"]
        self.assertEqual(sorted(s["StreamArn"] for s in listed),
                         sorted([first["LatestStreamArn"], on["LatestStreamArn"]]))
        end = time.monotonic() + 60
        while True:
            old = self.aws_json("dynamodbstreams", "describe-stream", "--stream-arn",
                                first["LatestStreamArn"])["StreamDescription"]
            if old["StreamStatus"] == "DISABLED":
                break
            self.assertLess(time.monotonic(), end, old["StreamStatus"])
            time.sleep(0.1)

    def test_settings_and_deletion_protection(self):
        self.create("Kept")
        table = self.client().update_table(
            TableName="Kept", DeletionProtectionEnabled=True,
            TableClass="STANDARD_INFREQUENT_ACCESS", SSESpecification={"Enabled": True},
            OnDemandThroughput={"MaxReadRequestUnits": -1, "MaxWriteRequestUnits": 10}
        )["TableDescription"]
        self.assertEqual(table["TableStatus"], "UPDATING")
        table = self.settled("Kept")
        self.assertTrue(table["DeletionProtectionEnabled"])
        self.assertEqual(table["TableClassSummary"]["TableClass"], "STANDARD_INFREQUENT_ACCESS")
        self.assertIn("LastUpdateDateTime", table["TableClassSummary"])
        self.assertTrue(table["SSEDescription"]["KMSMasterKeyArn"].startswith("arn:aws:kms:"))
        self.assertEqual(table["OnDemandThroughput"],
                         {"MaxReadRequestUnits": -1, "MaxWriteRequestUnits": 10})
        status, _, err = self.aws("dynamodb", "delete-table", "--table-name", "Kept")
        self.assertNotEqual(status, 0)
        self.assertIn("Resource cannot be deleted as it is currently protected against deletion. "
                      "Disable deletion protection first.", err)

        before = self.describe("Kept")
        self.refused("ValidationException", "At least one of ProvisionedThroughput, BillingMode, "
                     "UpdateStreamEnabled, GlobalSecondaryIndexUpdates or SSESpecification or "
                     "ReplicaUpdates is required", "--table-name", "Kept",
                     "--attribute-definitions", "AttributeName=Genre,AttributeType=S")
        self.refused("ValidationException", "Requested MaxReadRequestUnits for OnDemandThroughput "
                     "for table is outside of valid range", "--table-name", "Kept",
                     "--on-demand-throughput", "MaxReadRequestUnits=0")
        self.refused("ResourceNotFoundException", "Requested resource not found: Table: Missing "
                     "not found", "--table-name", "Missing", "--deletion-protection-enabled")
        self.assertEqual(self.describe("Kept"), before)

        self.client().update_table(TableName="Kept", DeletionProtectionEnabled=False)
        self.settled("Kept")
        # An empty OnDemandThroughput clears both limits.
        self.client().update_table(TableName="Kept", OnDemandThroughput={})
        self.assertNotIn("OnDemandThroughput", self.settled("Kept"))
        self.client().delete_table(TableName="Kept")

    def test_an_empty_on_demand_throughput_clears_an_indexs_limits(self):
        self.client().create_table(
            TableName="Limited", BillingMode="PAY_PER_REQUEST",
            AttributeDefinitions=[{"AttributeName": "Artist", "AttributeType": "S"},
                                  {"AttributeName": "Genre", "AttributeType": "S"}],
            KeySchema=[{"AttributeName": "Artist", "KeyType": "HASH"}],
            GlobalSecondaryIndexes=[{
                "IndexName": "ByGenre", "Projection": {"ProjectionType": "ALL"},
                "KeySchema": [{"AttributeName": "Genre", "KeyType": "HASH"}],
                "OnDemandThroughput": {"MaxReadRequestUnits": 5, "MaxWriteRequestUnits": 6}}])
        index = self.settled("Limited")["GlobalSecondaryIndexes"][0]
        self.assertEqual(index["OnDemandThroughput"],
                         {"MaxReadRequestUnits": 5, "MaxWriteRequestUnits": 6})
        self.client().update_table(TableName="Limited", GlobalSecondaryIndexUpdates=[
            {"Update": {"IndexName": "ByGenre", "OnDemandThroughput": {}}}])
        index = self.settled("Limited")["GlobalSecondaryIndexes"][0]
        self.assertNotIn("OnDemandThroughput", index)
        self.client().delete_table(TableName="Limited")


if __name__ == "__main__":
    unittest.main()
