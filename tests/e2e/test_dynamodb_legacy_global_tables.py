"""DynamoDB global tables (version 2017.11.29) end to end with the AWS CLI: empty tables with
NEW_AND_OLD_IMAGES streams in several regions become one global table that replicates, gains and
loses members, is listed page by page, and changes the capacity of every member at once; bad
requests get their errors and change nothing.
"""

import json
import shutil
import threading
import time
import unittest

from harness import ServerTestCase
from test_dynamodb_tables import TableClients

EAST = "us-east-1"
EU = "eu-west-1"
WEST = "us-west-2"
INVALID = "One or more parameter values were invalid: "


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class LegacyGlobalTableTest(TableClients, ServerTestCase):
    server_config = None

    def create(self, name, region, view="NEW_AND_OLD_IMAGES", sort_key=None):
        definitions = [{"AttributeName": "Artist", "AttributeType": "S"}]
        schema = [{"AttributeName": "Artist", "KeyType": "HASH"}]
        if sort_key:
            definitions.append({"AttributeName": sort_key, "AttributeType": "S"})
            schema.append({"AttributeName": sort_key, "KeyType": "RANGE"})
        self.client(region).create_table(
            TableName=name, BillingMode="PAY_PER_REQUEST", AttributeDefinitions=definitions,
            KeySchema=schema, StreamSpecification={"StreamEnabled": True, "StreamViewType": view})
        self.until(lambda: self.table_status(region, name) == "ACTIVE", f"{name} in {region}")

    def until(self, check, what, deadline=60):
        """Polls `check` until it gives a true value (bounded); returns that value."""
        end = time.monotonic() + deadline
        while True:
            value = check()
            if value:
                return value
            self.assertLess(time.monotonic(), end, what)
            time.sleep(0.1)

    def item(self, region, artist, name="Music2"):
        return self.client(region).get_item(
            TableName=name, Key={"Artist": {"S": artist}}, ConsistentRead=True).get("Item")

    def global_table(self, name="Music2"):
        return self.aws_json("dynamodb", "describe-global-table", "--global-table-name",
                             name)["GlobalTableDescription"]

    def active_with(self, regions, name="Music2"):
        table = self.global_table(name)
        members = [r["RegionName"] for r in table["ReplicationGroup"]]
        return table if table["GlobalTableStatus"] == "ACTIVE" and members == regions else None

    def table_status(self, region, name="Music2"):
        return self.client(region).describe_table(TableName=name)["Table"]["TableStatus"]

    def refused(self, *arguments, region=EAST):
        status, _, err = self.aws("dynamodb", *arguments, region=region)
        self.assertNotEqual(status, 0, arguments)
        return err

    def test_a_global_table_replicates_grows_shrinks_and_changes_its_capacity(self):
        for region in (EAST, EU, WEST):
            self.create("Music2", region)
        created = self.aws_json(
            "dynamodb", "create-global-table", "--global-table-name", "Music2",
            "--replication-group", f"RegionName={EAST}", f"RegionName={EU}")["GlobalTableDescription"]
        self.assertEqual(created["GlobalTableStatus"], "CREATING")
        self.assertEqual(created["GlobalTableArn"], "arn:aws:dynamodb::000000000000:global-table/Music2")
        self.until(lambda: self.active_with([EU, EAST]), "the global table becomes ACTIVE")

        self.client(EAST).put_item(TableName="Music2", Item={"Artist": {"S": "East"}})
        self.until(lambda: self.item(EU, "East"), "a put in us-east-1 reaches eu-west-1")
        self.client(EU).put_item(TableName="Music2", Item={"Artist": {"S": "Europe"}})
        self.until(lambda: self.item(EAST, "Europe"), "a put in eu-west-1 reaches us-east-1")

        # Listing by region, and page by page over two global tables.
        self.create("Music3", EU)
        self.aws_json("dynamodb", "create-global-table", "--global-table-name", "Music3",
                      "--replication-group", f"RegionName={EU}")
        listed = self.aws_json("dynamodb", "list-global-tables", "--region-name", EU)
        self.assertEqual([t["GlobalTableName"] for t in listed["GlobalTables"]],
                         ["Music2", "Music3"])
        listed = self.aws_json("dynamodb", "list-global-tables", "--region-name", EAST)
        self.assertEqual(listed["GlobalTables"],
                         [{"GlobalTableName": "Music2",
                           "ReplicationGroup": [{"RegionName": EU}, {"RegionName": EAST}]}])
        page = self.client().list_global_tables(Limit=1)
        self.assertEqual(([t["GlobalTableName"] for t in page["GlobalTables"]],
                          page.get("LastEvaluatedGlobalTableName")), (["Music2"], "Music2"))
        page = self.client().list_global_tables(Limit=1, ExclusiveStartGlobalTableName="Music2")
        self.assertEqual(([t["GlobalTableName"] for t in page["GlobalTables"]],
                          page.get("LastEvaluatedGlobalTableName")), (["Music3"], None))

        # A third member joins; a Delete unlinks one and leaves its table.
        updated = self.aws_json("dynamodb", "update-global-table", "--global-table-name", "Music2",
                                "--replica-updates", f"Create={{RegionName={WEST}}}")
        self.assertEqual(updated["GlobalTableDescription"]["GlobalTableStatus"], "UPDATING")
        self.until(lambda: self.active_with([EU, EAST, WEST]), "three members, ACTIVE")
        self.client(WEST).put_item(TableName="Music2", Item={"Artist": {"S": "West"}})
        self.until(lambda: self.item(EAST, "West") and self.item(EU, "West"),
                   "a put in us-west-2 reaches both others")
        self.aws_json("dynamodb", "update-global-table", "--global-table-name", "Music2",
                      "--replica-updates", f"Delete={{RegionName={WEST}}}")
        self.until(lambda: self.active_with([EU, EAST]), "two members again")
        self.assertIn("Music2", self.table_names(WEST))
        self.client(WEST).put_item(TableName="Music2", Item={"Artist": {"S": "Alone"}})
        self.client(EAST).put_item(TableName="Music2", Item={"Artist": {"S": "After"}})
        self.until(lambda: self.item(EU, "After"), "the members still replicate")
        self.assertIsNone(self.item(EAST, "Alone"))
        self.assertIsNone(self.item(WEST, "After"))

        # Settings: one entry per member; every member switches to PROVISIONED 5/5 at once.
        settings = self.aws_json("dynamodb", "describe-global-table-settings",
                                 "--global-table-name", "Music2")
        self.assertEqual([(r["RegionName"], r["ReplicaStatus"],
                           r["ReplicaBillingModeSummary"]["BillingMode"],
                           r.get("ReplicaGlobalSecondaryIndexSettings"))
                          for r in settings["ReplicaSettings"]],
                         [(EU, "ACTIVE", "PAY_PER_REQUEST", None),
                          (EAST, "ACTIVE", "PAY_PER_REQUEST", None)])
        changed = self.aws_json(
            "dynamodb", "update-global-table-settings", "--global-table-name", "Music2",
            "--global-table-billing-mode", "PROVISIONED",
            "--global-table-provisioned-write-capacity-units", "5",
            "--replica-settings-update",
            f"RegionName={EAST},ReplicaProvisionedReadCapacityUnits=5",
            f"RegionName={EU},ReplicaProvisionedReadCapacityUnits=5")
        self.assertEqual([(r["RegionName"], r["ReplicaBillingModeSummary"]["BillingMode"],
                           r["ReplicaProvisionedReadCapacityUnits"],
                           r["ReplicaProvisionedWriteCapacityUnits"])
                          for r in changed["ReplicaSettings"]],
                         [(EU, "PROVISIONED", 5, 5), (EAST, "PROVISIONED", 5, 5)])
        for region in (EU, EAST):
            self.until(lambda: self.table_status(region) == "ACTIVE", f"{region} ACTIVE again")
            table = self.client(region).describe_table(TableName="Music2")["Table"]
            self.assertEqual((table["ProvisionedThroughput"]["ReadCapacityUnits"],
                              table["ProvisionedThroughput"]["WriteCapacityUnits"]), (5, 5))

    def test_bad_requests_change_nothing(self):
        self.create("Bands", EAST)
        self.create("Bands", EU)
        err = self.refused("create-global-table", "--global-table-name", "Bands",
                           "--replication-group", f"RegionName={EAST}", f"RegionName={EAST}")
        self.assertIn(INVALID + "Region us-east-1 appears more than once in ReplicaUpdates", err)

        self.client(EU).put_item(TableName="Bands", Item={"Artist": {"S": "Early"}})
        err = self.refused("create-global-table", "--global-table-name", "Bands",
                           "--replication-group", f"RegionName={EAST}", f"RegionName={EU}")
        self.assertIn(INVALID + "Table Bands in region eu-west-1 must be empty to join a global "
                      "table", err)
        self.create("Images", EAST, view="NEW_IMAGE")
        err = self.refused("create-global-table", "--global-table-name", "Images",
                           "--replication-group", f"RegionName={EAST}")
        self.assertIn(INVALID + "Table Images in region us-east-1 must have DynamoDB Streams "
                      "enabled with StreamViewType NEW_AND_OLD_IMAGES", err)
        self.create("Keys", EAST)
        self.create("Keys", WEST, sort_key="Title")
        err = self.refused("create-global-table", "--global-table-name", "Keys",
                           "--replication-group", f"RegionName={WEST}", f"RegionName={EAST}")
        self.assertIn(INVALID + "Table Keys in region us-west-2 does not have the key schema of "
                      "the global table", err)
        # None of the refused requests made a global table or linked a table.
        names = {t["GlobalTableName"] for t in self.client().list_global_tables()["GlobalTables"]}
        self.assertFalse(names & {"Bands", "Images", "Keys"})
        self.assertNotIn("Replicas", self.client(EAST).describe_table(TableName="Keys")["Table"])

        self.aws_json("dynamodb", "create-global-table", "--global-table-name", "Keys",
                      "--replication-group", f"RegionName={EAST}")
        err = self.refused("create-global-table", "--global-table-name", "Keys",
                           "--replication-group", f"RegionName={EAST}")
        self.assertIn("(GlobalTableAlreadyExistsException)", err)
        self.assertIn("Global table with this name already exists", err)
        err = self.refused("update-global-table", "--global-table-name", "Keys",
                           "--replica-updates", f"Delete={{RegionName={EU}}}")
        self.assertIn("(ReplicaNotFoundException)", err)
        self.assertIn("Replica not found in region: eu-west-1", err)
        self.assertEqual([r["RegionName"] for r in self.global_table("Keys")["ReplicationGroup"]],
                         [EAST])
        err = self.refused("update-global-table-settings", "--global-table-name", "Keys",
                           "--global-table-billing-mode", "PAY_PER_REQUEST",
                           "--replica-settings-update",
                           f"RegionName={EAST},ReplicaProvisionedReadCapacityUnits=5")
        self.assertIn(INVALID + "Neither ReadCapacityUnits nor WriteCapacityUnits can be "
                      "specified when BillingMode is PAY_PER_REQUEST", err)
        err = self.refused("update-global-table-settings", "--global-table-name", "Keys",
                           "--global-table-billing-mode", "PROVISIONED",
                           "--global-table-provisioned-write-capacity-units", "5")
        self.assertIn(INVALID + "ProvisionedThroughput must be specified when BillingMode is "
                      "PROVISIONED", err)
        self.assertEqual(self.client().describe_table(TableName="Keys")["Table"]
                         ["BillingModeSummary"]["BillingMode"], "PAY_PER_REQUEST")

        # Of two creations of one global table at once, exactly one succeeds.
        self.create("Race", EAST)
        outcomes = []

        def create_race():
            try:
                self.client(EAST).create_global_table(GlobalTableName="Race",
                                                      ReplicationGroup=[{"RegionName": EAST}])
                outcomes.append("created")
            except self.client(EAST).exceptions.ClientError as error:
                outcomes.append(error.response["Error"]["Code"])
        racers = [threading.Thread(target=create_race) for _ in range(2)]
        for racer in racers:
            racer.start()
        for racer in racers:
            racer.join()
        self.assertEqual(outcomes.count("created"), 1, outcomes)
        self.assertEqual([r["RegionName"] for r in self.global_table("Race")["ReplicationGroup"]],
                         [EAST])

        # What the CLI would refuse itself reaches the server through boto3 unchecked.
        raw = self.server.client("dynamodb", region=EAST, parameter_validation=False)
        cases = [
            (lambda: raw.describe_global_table(GlobalTableName="ab"),
             "1 validation error detected: Value 'ab' at 'globalTableName' failed to satisfy "
             "constraint: Member must have length greater than or equal to 3"),
            (lambda: raw.update_global_table_settings(
                GlobalTableName="Keys",
                GlobalTableGlobalSecondaryIndexSettingsUpdate=[{"IndexName": "i"}]),
             INVALID + "GlobalTableGlobalSecondaryIndexSettingsUpdate are not supported by "
             "quoravin yet"),
            (lambda: raw.list_global_tables(Limit=0),
             "1 validation error detected: Value '0' at 'limit' failed to satisfy constraint: "
             "Member must have value greater than or equal to 1"),
            (lambda: raw.update_global_table(GlobalTableName="Keys", ReplicaUpdates=[
                {"Create": {"RegionName": EU}, "Delete": {"RegionName": EU}}]),
             INVALID + "A ReplicaUpdate must contain exactly one of Create or Delete"),
        ]
        for call, message in cases:
            with self.assertRaises(raw.exceptions.ClientError) as caught:
                call()
            error = caught.exception.response["Error"]
            self.assertEqual((error["Code"], error["Message"]), ("ValidationException", message))


if __name__ == "__main__":
    unittest.main()
