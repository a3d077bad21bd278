"""DynamoDB global tables (version 2019.11.21) end to end: the AWS CLI turns a table with a
NEW_AND_OLD_IMAGES stream into a global table; the replica in eu-west-1 becomes ACTIVE with the
earlier items, writes in either region reach the other and the replica's stream records them;
neither member's stream can be disabled; DeleteTable of a member with replicas elsewhere is
refused, a Delete entry removes the replica. A write the region link refuses is tried again
until it lands, the replica's description saying meanwhile that it is behind. Bad replica
updates get their errors and leave no replica table behind. The replica auto-scaling
description lists every member with its capacity held fixed; asking it for a change is refused.
"""

import json
import shutil
import threading
import time
import unittest

from harness import ServerTestCase
from test_dynamodb_tables import TableClients
from test_partitions import RootCalls

EAST = "us-east-1"
EU = "eu-west-1"
WEST = "us-west-2"


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class GlobalTableTest(RootCalls, TableClients, ServerTestCase):
    server_config = None

    def create(self, name="Music", view="NEW_AND_OLD_IMAGES", region=EAST):
        self.client(region).create_table(
            TableName=name, BillingMode="PAY_PER_REQUEST",
            AttributeDefinitions=[{"AttributeName": "Artist", "AttributeType": "S"}],
            KeySchema=[{"AttributeName": "Artist", "KeyType": "HASH"}],
            StreamSpecification={"StreamEnabled": True, "StreamViewType": view})
        self.client(region).get_waiter("table_exists").wait(
            TableName=name, WaiterConfig={"Delay": 1, "MaxAttempts": 60})

    def until(self, check, what, deadline=60):
        """Polls `check` until it gives a true value (bounded); returns that value."""
        end = time.monotonic() + deadline
        while True:
            value = check()
            if value:
                return value
            self.assertLess(time.monotonic(), end, what)
            time.sleep(0.1)

    def item(self, region, artist, name="Music"):
        return self.client(region).get_item(
            TableName=name, Key={"Artist": {"S": artist}}, ConsistentRead=True).get("Item")

    def active(self, region, name="Music"):
        table = self.client(region).describe_table(TableName=name)["Table"]
        return table if table["TableStatus"] == "ACTIVE" else None

    def replica_update(self, entries, *more, region=EAST, name="Music"):
        return self.aws("dynamodb", "update-table", "--table-name", name, "--replica-updates",
                        json.dumps(entries), *more, region=region)

    def scaling(self, name, region=EAST, operation="describe-table-replica-auto-scaling"):
        return self.aws_json("dynamodb", operation, "--table-name", name,
                             region=region)["TableAutoScalingDescription"]

    def test_a_replica_is_created_filled_and_kept_in_step(self):
        self.create()
        self.client().put_item(TableName="Music", Item={"Artist": {"S": "Early"}})
        answer = self.aws_json(
            "dynamodb", "update-table", "--table-name", "Music", "--replica-updates",
            '[{"Create":{"RegionName":"eu-west-1"}}]', "--query",
            "TableDescription.[TableStatus,Replicas[0].RegionName,Replicas[0].ReplicaStatus,"
            "GlobalTableVersion]")
        self.assertEqual(answer, ["UPDATING", EU, "CREATING", "2019.11.21"])

        replica = self.until(lambda: self.active(EU), "the replica becomes ACTIVE")
        self.assertEqual([r["RegionName"] for r in replica["Replicas"]], [EAST])
        self.assertEqual(self.item(EU, "Early"), {"Artist": {"S": "Early"}})
        self.until(lambda: self.active(EAST), "the source returns to ACTIVE")

        self.client().put_item(TableName="Music", Item={"Artist": {"S": "East"}})
        self.until(lambda: self.item(EU, "East"), "a put in us-east-1 reaches eu-west-1")
        self.client(EU).put_item(TableName="Music", Item={"Artist": {"S": "Europe"}})
        self.until(lambda: self.item(EAST, "Europe"), "a put in eu-west-1 reaches us-east-1")

        # The replica's stream holds the replicated write, not the backfilled item.
        streams = self.server.client("dynamodbstreams", region=EU)
        arn = replica["LatestStreamArn"]
        shard = streams.describe_stream(StreamArn=arn)["StreamDescription"]["Shards"][0]
        iterator = streams.get_shard_iterator(StreamArn=arn, ShardId=shard["ShardId"],
                                              ShardIteratorType="TRIM_HORIZON")["ShardIterator"]
        keys = [r["dynamodb"]["Keys"]["Artist"]["S"]
                for r in streams.get_records(ShardIterator=iterator)["Records"]]
        self.assertIn("East", keys)
        self.assertNotIn("Early", keys)

        # The stream of a member with replicas elsewhere stays enabled, in either region.
        for region in (EAST, EU):
            status, _, err = self.aws("dynamodb", "update-table", "--table-name", "Music",
                                      "--stream-specification", "StreamEnabled=false",
                                      region=region)
            self.assertNotEqual(status, 0, region)
            self.assertIn("(ValidationException)", err)
            self.assertIn("One or more parameter values were invalid: The stream of global "
                          "table Music can not be disabled", err)
            self.assertEqual(self.active(region)["StreamSpecification"],
                             {"StreamEnabled": True, "StreamViewType": "NEW_AND_OLD_IMAGES"})

        # A member with replicas elsewhere cannot be deleted; a Delete entry removes the replica.
        status, _, err = self.aws("dynamodb", "delete-table", "--table-name", "Music")
        self.assertNotEqual(status, 0)
        self.assertIn("Table Music is a replica of a global table; remove its replicas before "
                      "deleting it", err)
        status, out, err = self.replica_update([{"Delete": {"RegionName": EU}}])
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(out)["TableDescription"]["Replicas"][0]["ReplicaStatus"],
                         "DELETING")
        self.until(lambda: "Music" not in self.table_names(EU), "the replica table goes")

    def test_three_regions_converge_and_partitions_hold_or_drop_replication(self):
        self.create("Tracks")
        status, _, err = self.replica_update(
            [{"Create": {"RegionName": EU}}, {"Create": {"RegionName": WEST}}], name="Tracks")
        self.assertEqual(status, 0, err)
        for region in (EU, WEST, EAST):
            self.until(lambda: self.active(region, "Tracks"), f"Tracks ACTIVE in {region}")
        # Every member is listed, in byte order of the regions, from whichever region is asked;
        # on-demand replicas have no fixed capacity.
        members = [(EU, "ACTIVE"), (EAST, "ACTIVE"), (WEST, "ACTIVE")]

        def listed(region):
            replicas = self.scaling("Tracks", region)["Replicas"]
            shown = [(r["RegionName"], r["ReplicaStatus"]) for r in replicas]
            return replicas if shown == members else None
        for region in (EAST, WEST):
            replicas = self.until(lambda: listed(region),
                                  f"the auto-scaling description from {region} lists every member")
            for replica in replicas:
                self.assertEqual(replica["GlobalSecondaryIndexes"], [])
                self.assertNotIn("ReplicaProvisionedReadCapacityAutoScalingSettings", replica)
                self.assertNotIn("ReplicaProvisionedWriteCapacityAutoScalingSettings", replica)

        # The same key written at once in every region ends as one item everywhere.
        def write(region):
            self.client(region).put_item(
                TableName="Tracks", Item={"Artist": {"S": "Race"}, "From": {"S": region}})
        writers = [threading.Thread(target=write, args=(r,)) for r in (EAST, EU, WEST)]
        for writer in writers:
            writer.start()
        for writer in writers:
            writer.join()
        self.until(lambda: len({json.dumps(self.item(r, "Race", "Tracks"), sort_keys=True)
                                for r in (EAST, EU, WEST)}) == 1, "one item in every region")

        pair = {"a": EAST, "b": EU}
        self.assertEqual(self.call("POST", dict(pair, mode="hold"))[0], 201)
        self.client().put_item(TableName="Tracks",
                               Item={"Artist": {"S": "Held"}, "Take": {"S": "one"}})
        self.until(lambda: self.item(WEST, "Held", "Tracks"), "us-west-2 gets it at once")
        self.assertIsNone(self.item(EU, "Held", "Tracks"))
        self.assertEqual(self.call("GET")[2]["partitions"][0]["held"], 1)
        status, _, reply = self.call("DELETE", query=pair)
        self.assertEqual((status, reply["released"]), (200, 1))
        self.until(lambda: self.item(EU, "Held", "Tracks"), "eu-west-1 gets it after the heal")

        self.assertEqual(self.call("POST", dict(pair, mode="drop"))[0], 201)
        self.client().put_item(TableName="Tracks",
                               Item={"Artist": {"S": "Held"}, "Take": {"S": "two"}})
        self.until(lambda: self.item(WEST, "Held", "Tracks")["Take"] == {"S": "two"},
                   "us-west-2 gets the second take")
        self.assertEqual(self.call("GET")[2]["partitions"][0]["dropped"], 1)
        self.assertEqual(self.item(EU, "Held", "Tracks")["Take"], {"S": "one"})
        self.assertEqual(self.call("DELETE", query=pair)[0], 200)

    def test_a_write_the_link_refuses_is_retried_and_the_replica_shows_it_is_behind(self):
        self.create("Mixes")
        status, _, err = self.replica_update([{"Create": {"RegionName": EU}}], name="Mixes")
        self.assertEqual(status, 0, err)
        for region in (EU, EAST):
            self.until(lambda: self.active(region, "Mixes"), f"Mixes ACTIVE in {region}")
        pair = {"a": EAST, "b": EU}
        self.assertEqual(self.call("POST", dict(pair, mode="hold"))[0], 201)
        self.addCleanup(self.call, "DELETE", query=pair)  # healed even when the test fails
        # A held partition keeps at most 10,000 deliveries; the write after them is refused there.
        for start in range(0, 10_000, 25):
            self.client().batch_write_item(RequestItems={"Mixes": [
                {"PutRequest": {"Item": {"Artist": {"S": f"Fill-{i}"}}}}
                for i in range(start, start + 25)]})
        self.assertEqual(self.call("GET")[2]["partitions"][0]["held"], 10_000)
        self.client().put_item(TableName="Mixes", Item={"Artist": {"S": "Late"}})

        def europe(region=EAST):
            replicas = self.client(region).describe_table(TableName="Mixes")["Table"]["Replicas"]
            return next(r for r in replicas if r["RegionName"] == EU)
        behind = europe()
        self.assertEqual(behind["ReplicaStatus"], "ACTIVE")
        self.assertEqual(behind["ReplicaStatusDescription"], "Replication to this replica is "
                         "behind: replicated writes are being retried")

        status, _, reply = self.call("DELETE", query=pair)
        self.assertEqual((status, reply["released"]), (200, 10_000))
        self.until(lambda: self.item(EU, "Late", "Mixes"), "the refused write lands after all")
        self.assertTrue(self.item(EU, "Fill-9999", "Mixes"))
        self.until(lambda: "ReplicaStatusDescription" not in europe(), "the replica catches up")

    def test_bad_replica_updates_make_nothing(self):
        self.create("Bands")
        self.create("Bands", region=WEST)
        invalid = "One or more parameter values were invalid: "
        cases = [
            ([{"Create": {"RegionName": EAST}}],
             invalid + "A replica update can not name the table's own region us-east-1"),
            ([{"Create": {"RegionName": "ap-south-1"}}],
             invalid + "The region 'ap-south-1' is not enabled on this installation"),
            ([{"Create": {"RegionName": EU}}, {"Create": {"RegionName": WEST}}],
             invalid + "Table Bands already exists in region us-west-2"),
            ([{"Update": {"RegionName": EU}}], invalid + "The table has no replica in region "
             "eu-west-1"),
            ([{"Update": {"RegionName": EU}}],
             invalid + "MultiRegionConsistency can only be specified with ReplicaUpdates Create "
             "actions that make a table global", "--multi-region-consistency", "EVENTUAL"),
            ([{"Create": {"RegionName": EU,
                          "ProvisionedThroughputOverride": {"ReadCapacityUnits": 5}}}],
             invalid + "ProvisionedThroughputOverride can not be specified for a table in "
             "PAY_PER_REQUEST billing mode"),
        ]
        for entries, message, *more in cases:
            status, _, err = self.replica_update(entries, *more, name="Bands")
            self.assertNotEqual(status, 0, entries)
            self.assertIn("(ValidationException)", err)
            self.assertIn(message, err)
        # The replica made for eu-west-1 before the clash went again.
        self.until(lambda: "Bands" not in self.table_names(EU), "the made replica goes")
        self.assertIsNone(self.client().describe_table(TableName="Bands")["Table"].get("Replicas"))

        self.create("Images", view="NEW_IMAGE")
        status, _, err = self.replica_update([{"Create": {"RegionName": EU}}], name="Images")
        self.assertNotEqual(status, 0)
        self.assertIn(invalid + "Table Images in region us-east-1 must have DynamoDB Streams "
                      "enabled with StreamViewType NEW_AND_OLD_IMAGES", err)
        status, _, err = self.aws("dynamodb", "update-table", "--table-name", "Bands",
                                  "--replica-updates", '[{"Create":{"RegionName":"eu-west-1"}}]',
                                  "--deletion-protection-enabled")
        self.assertNotEqual(status, 0)
        self.assertIn(invalid + "ReplicaUpdates can not be combined with other table updates in "
                      "one request", err)

    def test_replica_auto_scaling_shows_fixed_capacity_and_refuses_changes(self):
        self.client().create_table(
            TableName="Albums",
            AttributeDefinitions=[{"AttributeName": "Artist", "AttributeType": "S"},
                                  {"AttributeName": "Year", "AttributeType": "N"}],
            KeySchema=[{"AttributeName": "Artist", "KeyType": "HASH"}],
            ProvisionedThroughput={"ReadCapacityUnits": 5, "WriteCapacityUnits": 7},
            GlobalSecondaryIndexes=[{
                "IndexName": "ByYear", "KeySchema": [{"AttributeName": "Year", "KeyType": "HASH"}],
                "Projection": {"ProjectionType": "ALL"},
                "ProvisionedThroughput": {"ReadCapacityUnits": 2, "WriteCapacityUnits": 3}}])
        self.until(lambda: self.active(EAST, "Albums"), "Albums ACTIVE")

        def fixed(units):
            return {"AutoScalingDisabled": True, "MaximumUnits": units, "MinimumUnits": units}
        expected = {
            "TableName": "Albums", "TableStatus": "ACTIVE",
            "Replicas": [{
                "RegionName": EAST, "ReplicaStatus": "ACTIVE",
                "ReplicaProvisionedReadCapacityAutoScalingSettings": fixed(5),
                "ReplicaProvisionedWriteCapacityAutoScalingSettings": fixed(7),
                "GlobalSecondaryIndexes": [{
                    "IndexName": "ByYear", "IndexStatus": "ACTIVE",
                    "ProvisionedReadCapacityAutoScalingSettings": fixed(2),
                    "ProvisionedWriteCapacityAutoScalingSettings": fixed(3)}]}]}
        self.assertEqual(self.scaling("Albums"), expected)
        self.assertEqual(self.scaling("Albums", operation="update-table-replica-auto-scaling"),
                         expected)

        # A change asked for is refused, the first asked member named, and nothing changes.
        index_update = json.dumps([{"IndexName": "ByYear", "ProvisionedWriteCapacityAutoScalingUpdate":
                                    {"MinimumUnits": 1, "MaximumUnits": 10}}])
        write_update = json.dumps({"AutoScalingDisabled": True})
        replica_update = json.dumps([{"RegionName": EAST}])
        cases = [
            (["--global-secondary-index-updates", index_update], "GlobalSecondaryIndexUpdates"),
            (["--provisioned-write-capacity-auto-scaling-update", write_update],
             "ProvisionedWriteCapacityAutoScalingUpdate"),
            (["--replica-updates", replica_update], "ReplicaUpdates"),
            (["--replica-updates", replica_update, "--global-secondary-index-updates",
              index_update], "GlobalSecondaryIndexUpdates"),
        ]
        for arguments, member in cases:
            status, _, err = self.aws("dynamodb", "update-table-replica-auto-scaling",
                                      "--table-name", "Albums", *arguments)
            self.assertNotEqual(status, 0, arguments)
            self.assertIn("(ValidationException)", err)
            self.assertIn("One or more parameter values were invalid: " + member +
                          " are not supported by quoravin yet", err)
        self.assertEqual(self.scaling("Albums"), expected)
        status, _, err = self.aws("dynamodb", "describe-table-replica-auto-scaling",
                                  "--table-name", "Nowhere")
        self.assertNotEqual(status, 0)
        self.assertIn("(ResourceNotFoundException)", err)


if __name__ == "__main__":
    unittest.main()
