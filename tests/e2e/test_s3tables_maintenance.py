"""S3 Tables maintenance and replication end to end with the AWS CLI and boto3: the default
maintenance documents, snapshot management with its job status and the refused compaction and
unreferenced-file removal; bucket replication under a service role with its version token, the
replica in the destination bucket following its source; a destination policy that denies the
role; replication across regions under hold and drop partitions; the bucket metrics document;
and the replica, namespace and bucket deleted once replication is gone.
"""

import json
import shutil
import time
import unittest

from harness import ACCOUNT_ID, REGIONS, error_of
import test_s3tables
import test_s3tables_tables
from test_partitions import RootCalls

SCHEMA = test_s3tables_tables.SCHEMA
ROLE_NAME = "tables-replicator"
ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/{ROLE_NAME}"
TRUST = {"Version": "2012-10-17", "Statement": [{
    "Effect": "Allow", "Principal": {"Service": "s3tables.amazonaws.com"},
    "Action": "sts:AssumeRole"}]}
UNREFERENCED_DEFAULT = {"icebergUnreferencedFileRemoval": {
    "settings": {"icebergUnreferencedFileRemoval": {"nonCurrentDays": 10, "unreferencedDays": 3}},
    "status": "disabled"}}
TABLE_DEFAULT = {
    "icebergCompaction": {"settings": {"icebergCompaction": {"targetFileSizeMB": 512}},
                          "status": "disabled"},
    "icebergSnapshotManagement": {
        "settings": {"icebergSnapshotManagement": {"maxSnapshotAgeHours": 120,
                                                   "minSnapshotsToKeep": 1}},
        "status": "disabled"}}


def wait_for(probe, seconds=5.0):
    """Polls `probe` until it answers something true or `seconds` pass; answers the last answer."""
    deadline = time.monotonic() + seconds
    while True:
        answer = probe()
        if answer or time.monotonic() >= deadline:
            return answer
        time.sleep(0.1)


class MaintenanceSteps(test_s3tables_tables.TableSteps, RootCalls):
    """A source bucket "src" (the steps' `arn`) with ns/t1 holding a metadata file, and the
    replication role."""

    @classmethod
    def setUpClass(cls):
        test_s3tables.TablesServer.setUpClass.__func__(cls)
        tables = cls.server.client("s3tables", region=REGIONS[0])
        cls.arn = tables.create_table_bucket(name="src")["arn"]
        tables.create_namespace(tableBucketARN=cls.arn, namespace=["ns"])
        tables.create_table(tableBucketARN=cls.arn, namespace="ns", name="t1", format="ICEBERG",
                            metadata={"iceberg": {"schema": SCHEMA}})
        iam = cls.server.client("iam")
        iam.create_role(RoleName=ROLE_NAME, AssumeRolePolicyDocument=json.dumps(TRUST))
        iam.put_role_policy(RoleName=ROLE_NAME, PolicyName="tables", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [test_s3tables.allow(
                ["s3tables:GetTableData", "s3tables:PutTableData"])]}))

    def destination(self, name, region=REGIONS[0]):
        tables = self.tables(region)
        return tables.create_table_bucket(name=name)["arn"]

    @staticmethod
    def configuration(*destinations):
        return {"role": ROLE, "rules": [{"destinations": [
            {"destinationTableBucketARN": arn} for arn in destinations]}]}

    def table_arn(self, name="t1"):
        return self.tables().get_table(tableBucketARN=self.arn, namespace="ns",
                                       name=name)["tableARN"]

    def status_of(self, table_arn):
        return self.tables().get_table_replication_status(tableArn=table_arn)["destinations"]

    def settled(self, table_arn, wanted, index=0):
        """The destination status once it is `wanted` (within 5 s), else the last one read."""
        last = {}

        def probe():
            nonlocal last
            try:
                last = self.status_of(table_arn)[index]
            except Exception:  # noqa: BLE001 - 404 until the first pass
                return None
            return last if last.get("replicationStatus") == wanted else None

        return wait_for(probe) or last


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class MaintenanceSettingsTest(MaintenanceSteps, unittest.TestCase):

    def test_defaults_snapshot_management_and_the_refused_kinds(self):
        code, out = self.aws("s3tables", "get-table-bucket-maintenance-configuration",
                             "--table-bucket-arn", self.arn)
        self.assertEqual(code, 0, out)
        self.assertEqual(out, {"tableBucketARN": self.arn, "configuration": UNREFERENCED_DEFAULT})
        table = ["--table-bucket-arn", self.arn, "--namespace", "ns", "--name", "t1"]
        code, out = self.aws("s3tables", "get-table-maintenance-configuration", *table)
        self.assertEqual(code, 0, out)
        self.assertEqual(out["configuration"], TABLE_DEFAULT)
        enable = json.dumps({"status": "enabled",
                             "settings": {"icebergSnapshotManagement": {"minSnapshotsToKeep": 5}}})
        # A table without a metadata file keeps "Not_Yet_Run": the worker has nothing to read.
        self.create("bare")
        bare = ["--table-bucket-arn", self.arn, "--namespace", "ns", "--name", "bare"]
        for arguments in (bare, table):
            code, out = self.aws("s3tables", "put-table-maintenance-configuration", *arguments,
                                 "--type", "icebergSnapshotManagement", "--value", enable)
            self.assertEqual(code, 0, out)
        code, out = self.aws("s3tables", "get-table-maintenance-job-status", *bare)
        self.assertEqual(code, 0, out)
        self.assertEqual(out["status"], {"icebergCompaction": {"status": "Disabled"},
                                         "icebergSnapshotManagement": {"status": "Not_Yet_Run"},
                                         "icebergUnreferencedFileRemoval": {"status": "Disabled"}})
        # t1 has one: its first run comes with the next pass.
        ran = wait_for(lambda: self.tables().get_table_maintenance_job_status(
            tableBucketARN=self.arn, namespace="ns", name="t1")["status"][
            "icebergSnapshotManagement"].get("status") == "Successful")
        self.assertTrue(ran)
        code, before = self.aws("s3tables", "get-table-maintenance-configuration", *table)
        self.assertEqual(
            before["configuration"]["icebergSnapshotManagement"]["settings"],
            {"icebergSnapshotManagement": {"maxSnapshotAgeHours": 120, "minSnapshotsToKeep": 5}})

        tables = self.tables()
        refused = error_of(lambda: tables.put_table_maintenance_configuration(
            tableBucketARN=self.arn, namespace="ns", name="t1", type="icebergCompaction",
            value={"status": "enabled"}))
        self.assertEqual(refused[2], 501)
        self.assertIn("Parquet rewrite provider", refused[1])
        self.assertEqual(self.aws("s3tables", "get-table-maintenance-configuration", *table)[1],
                         before)
        refused = error_of(lambda: tables.put_table_bucket_maintenance_configuration(
            tableBucketARN=self.arn, type="icebergUnreferencedFileRemoval",
            value={"status": "enabled"}))
        self.assertEqual(refused[2], 501)
        self.assertEqual(tables.get_table_bucket_maintenance_configuration(
            tableBucketARN=self.arn)["configuration"], UNREFERENCED_DEFAULT)

    def test_the_metrics_document(self):
        tables = self.tables()
        location = self.next_file("t1", 1, change=lambda document: document["snapshots"][0][
            "summary"].update({"total-records": "42", "total-data-files": "3"}))
        token = self.location("t1")["versionToken"]
        self.commit("t1", token, location)
        tables.put_table_bucket_metrics_configuration(tableBucketARN=self.arn)
        backing = test_s3tables_tables.split(location)[0]

        def measured():
            code, out = self.aws("s3", "cp", f"s3://{backing}/metrics/latest.json", "-")
            return out if code == 0 else None

        # `aws s3 cp ... -` prints the document, which `aws` parses as JSON.
        document = wait_for(measured)
        self.assertIsNotNone(document, "no metrics document within 5 s")
        self.assertEqual(sorted(document), ["dataFileCount", "measuredAt", "recordCount",
                                            "tableBucketARN", "tableCount"])
        self.assertEqual((document["dataFileCount"], document["recordCount"],
                          document["tableBucketARN"], document["tableCount"]),
                         (3, 42, self.arn, len(tables.list_tables(tableBucketARN=self.arn)["tables"])))
        self.assertTrue(document["measuredAt"].endswith("+00:00"), document)


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class ReplicationTest(MaintenanceSteps, unittest.TestCase):

    def test_bucket_replication_follows_the_source_and_lets_go(self):
        dst = self.destination("dst")
        code, out = self.aws("s3tables", "put-table-bucket-replication", "--table-bucket-arn",
                             self.arn, "--configuration", json.dumps(self.configuration(dst)))
        self.assertEqual(code, 0, out)
        self.assertEqual(out["status"], "pending")
        first = out["versionToken"]
        code, out = self.aws("s3tables", "put-table-bucket-replication", "--table-bucket-arn",
                             self.arn, "--configuration", json.dumps(self.configuration(dst)))
        self.assertNotEqual(code, 0)
        self.assertIn("ConflictException", out)
        self.assertEqual(self.tables().get_table_bucket_replication(
            tableBucketARN=self.arn)["versionToken"], first)

        source = self.table_arn()
        status = self.settled(source, "completed")
        self.assertEqual(status.get("replicationStatus"), "completed", status)
        code, out = self.aws("s3tables", "get-table-replication-status", "--table-arn", source)
        self.assertEqual(code, 0, out)
        replica_arn = out["destinations"][0]["destinationTableArn"]
        self.assertTrue(replica_arn.startswith(dst + "/table/"), out)
        code, replica = self.aws("s3tables", "get-table", "--table-bucket-arn", dst,
                                 "--namespace", "ns", "--name", "t1")
        self.assertEqual(code, 0, replica)
        self.assertEqual(replica["managedByService"], "s3tables")
        self.assertEqual(replica["metadataLocation"], self.location("t1")["metadataLocation"])

        # A commit on the source: the replica follows with a new version token.
        found = self.location("t1")
        self.commit("t1", found["versionToken"], self.next_file("t1", 7))
        committed = self.location("t1")["metadataLocation"]

        def followed():
            current = self.tables().get_table(tableBucketARN=dst, namespace="ns", name="t1")
            return current if current.get("metadataLocation") == committed else None

        moved = wait_for(followed)
        self.assertIsNotNone(moved, "the replica did not follow within 5 s")
        self.assertNotEqual(moved["versionToken"], replica["versionToken"])

        # Replication gone: the replica, its namespace and its bucket can go.
        tables = self.tables()
        self.assertEqual(error_of(lambda: tables.delete_table(
            tableBucketARN=dst, namespace="ns", name="t1"))[1],
            "Replica tables are managed by replication")
        token = tables.get_table_bucket_replication(tableBucketARN=self.arn)["versionToken"]
        tables.delete_table_bucket_replication(tableBucketARN=self.arn, versionToken=token)
        for arguments in (["delete-table", "--table-bucket-arn", dst, "--namespace", "ns",
                           "--name", "t1"],
                          ["delete-namespace", "--table-bucket-arn", dst, "--namespace", "ns"],
                          ["delete-table-bucket", "--table-bucket-arn", dst]):
            code, out = self.aws("s3tables", *arguments)
            self.assertEqual(code, 0, out)
        self.assertEqual(self.location("t1")["metadataLocation"], committed)

    def test_a_destination_policy_that_denies_the_role(self):
        dst = self.destination("guarded")
        tables = self.tables()
        tables.put_table_bucket_policy(tableBucketARN=dst, resourcePolicy=test_s3tables.document(
            {"Effect": "Deny", "Principal": "*", "Action": "s3tables:PutTableData",
             "Resource": "*"}))
        refused = error_of(lambda: tables.put_table_replication(
            tableArn=self.table_arn(), configuration=self.configuration(dst)))
        self.assertEqual(refused, ("AccessDeniedException",
                                   "Table resource policy denies replication", 403))
        self.assertEqual(error_of(lambda: tables.get_table_replication(
            tableArn=self.table_arn()))[2], 404)


class PartitionedReplicationTest(MaintenanceSteps, unittest.TestCase):

    def partition(self, mode):
        status, _, reply = self.call("POST", {"a": REGIONS[0], "b": REGIONS[1], "mode": mode})
        self.assertIn(status, (200, 201), reply)
        return reply

    def heal(self):
        status, _, reply = self.call("DELETE", query={"a": REGIONS[0], "b": REGIONS[1]})
        self.assertEqual(status, 200, reply)

    def dropped(self):
        return self.call("GET")[2]["partitions"][0]["dropped"]

    def test_hold_then_drop(self):
        west = self.destination("west", region=REGIONS[1])
        tables = self.tables()
        self.partition("hold")
        source = self.table_arn()
        tables.put_table_replication(tableArn=source, configuration=self.configuration(west))
        time.sleep(0)  # the worker's passes run on their own; poll below
        pending = wait_for(lambda: self.status_of(source)[0]
                           if self.status_of(source)[0]["replicationStatus"] == "pending" else None)
        self.assertEqual(pending, {"destinationTableBucketArn": west,
                                   "replicationStatus": "pending"})
        self.heal()
        status = self.settled(source, "completed")
        self.assertEqual(status["replicationStatus"], "completed", status)

        # Drop: failed, and each metadata location of the source counted once, the replicated
        # one first; healed, still failed until the source commits. (A commit made together
        # with the partition would be counted once or twice, as a pass came between the two.)
        self.partition("drop")
        status = self.settled(source, "failed")
        self.assertEqual((status["replicationStatus"], status.get("failureMessage")),
                         ("failed", "Region partition dropped replication"))
        self.assertEqual(wait_for(lambda: self.dropped() == 1), True)
        found = self.location("t1")
        self.commit("t1", found["versionToken"], self.next_file("t1", 3))
        self.assertEqual(wait_for(lambda: self.dropped() == 2), True)
        deadline = time.monotonic() + 2.5
        while time.monotonic() < deadline:  # passes go on while the partition stays
            self.assertEqual(self.dropped(), 2)
            time.sleep(0.25)
        self.heal()
        deadline = time.monotonic() + 2.5
        while time.monotonic() < deadline:
            self.assertEqual(self.status_of(source)[0]["replicationStatus"], "failed")
            time.sleep(0.25)
        found = self.location("t1")
        self.commit("t1", found["versionToken"], self.next_file("t1", 4))
        status = self.settled(source, "completed")
        self.assertEqual(status["replicationStatus"], "completed", status)
        self.assertEqual(status["lastSuccessfulReplicatedUpdate"]["metadataLocation"],
                         self.location("t1")["metadataLocation"])


class FailingPassTest(MaintenanceSteps, unittest.TestCase):

    def test_a_negative_count_stops_every_pass_and_leaves_no_file(self):
        tables = self.tables()

        def two_snapshots(document):
            older = dict(document["snapshots"][0], **{"snapshot-id": 1, "timestamp-ms": 1})
            document["snapshots"][0]["summary"]["total-records"] = "-5"
            document["snapshots"].insert(0, older)

        found = self.location("t1")
        self.commit("t1", found["versionToken"], self.next_file("t1", 2, change=two_snapshots))
        before = self.location("t1")
        # Listed before any pass may expire a snapshot: a pass that fails writes its metadata
        # file first and removes it as it fails, so a listing taken while one runs holds a file
        # that goes.
        files = [k for k in self.backing_keys("t1") if k.endswith(".metadata.json")]
        # The measurement first: a pass between the two puts would otherwise expire the old
        # snapshot with nothing yet to fail it.
        tables.put_table_bucket_metrics_configuration(tableBucketARN=self.arn)
        tables.put_table_maintenance_configuration(
            tableBucketARN=self.arn, namespace="ns", name="t1", type="icebergSnapshotManagement",
            value={"status": "enabled",
                   "settings": {"icebergSnapshotManagement": {"maxSnapshotAgeHours": 1}}})
        self.assertTrue(wait_for(
            lambda: self.server.output().count("S3 Tables worker failed") >= 3, seconds=10),
            self.server.output()[-2000:])
        self.assertIn("BadRequestException", self.server.output())
        self.assertEqual([k for k in self.backing_keys("t1") if k.endswith(".metadata.json")],
                         files)
        after = self.location("t1")
        self.assertEqual((after["metadataLocation"], after["versionToken"]),
                         (before["metadataLocation"], before["versionToken"]))
        self.assertEqual(tables.get_table_maintenance_job_status(
            tableBucketARN=self.arn, namespace="ns", name="t1")["status"][
            "icebergSnapshotManagement"], {"status": "Not_Yet_Run"})
        self.assertNotIn("metrics/latest.json", self.backing_keys("t1"))


class KilledReplicationTest(MaintenanceSteps, unittest.TestCase):

    def test_sigkill_during_passes_leaves_one_replica_per_table(self):
        tables = self.tables()
        source = tables.create_table_bucket(name="many")["arn"]
        tables.create_namespace(tableBucketARN=source, namespace=["ns"])
        names = [f"t{n:03}" for n in range(100)]
        for name in names:
            tables.create_table(tableBucketARN=source, namespace="ns", name=name,
                                format="ICEBERG", metadata={"iceberg": {"schema": SCHEMA}})
        dst = self.destination("copies")
        tables.put_table_bucket_replication(tableBucketARN=source,
                                            configuration=self.configuration(dst))
        # Passes are under way within about a second; kill during them.
        time.sleep(1.2)
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        tables = self.tables()

        def replicas():
            pages = tables.get_paginator("list_tables").paginate(tableBucketARN=dst)
            return [t for page in pages for t in page["tables"]]

        self.assertTrue(wait_for(lambda: len(replicas()) == 100, seconds=10))
        listed = replicas()
        self.assertEqual(sorted(t["name"] for t in listed), names)
        sources = {t["name"]: t["tableARN"] for page in tables.get_paginator(
            "list_tables").paginate(tableBucketARN=source) for t in page["tables"]}
        for replica in listed:
            with self.subTest(replica["name"]):
                found = self.status_of(sources[replica["name"]])[0]
                self.assertEqual(found["replicationStatus"], "completed")
                self.assertEqual(found["destinationTableArn"], replica["tableARN"])


if __name__ == "__main__":
    unittest.main()
