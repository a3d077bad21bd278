"""S3 metadata tables as boto3 and the AWS CLI see them, on a server whose `s3.reports` names a
role (made by the test) that trusts the metadata service and may list and read the source,
read and write the tables' warehouse and use S3 Tables on the table bucket "meta-tables"; the writer's
interpreter is the stand-in tests/standins/iceberg_writer.py, which writes JSON-lines data
files instead of Parquet. A "v1" configuration makes the journal table in "aws_s3_metadata",
managed by S3; a put into the source reaches the table as a new snapshot within seconds; a
pass with nothing changed starts no writer; a "v2" configuration names its tables after the
bucket. A SIGKILL during a projection leaves, after the restart, the table with the
checkpoint in exactly one new snapshot. An interpreter without the Iceberg libraries lets the
server start and answers a configuration with the probe's text.
"""

import json
import os
import re
import shutil
import sys
import tempfile
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials

from harness import (ACCOUNT_ID, REGIONS, ServerTestCase, appended_lines, error_of, poll,
                     quiet_port, session)
from iam_cli import aws_cli

ROLE = "metadata-reporter"
ROLE_ARN = f"arn:aws:iam::{ACCOUNT_ID}:role/{ROLE}"
TABLE_BUCKET_ARN = f"arn:aws:s3tables:{REGIONS[0]}:{ACCOUNT_ID}:bucket/meta-tables"
STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standins",
                       "iceberg_writer.py")


def metadata_config(work_dir, python=STANDIN):
    port = quiet_port()
    return {"listen": f"127.0.0.1:{port}",
            "s3": {"reports": {"role_arn": ROLE_ARN, "python_binary": os.path.abspath(python),
                               "origin": f"http://127.0.0.1:{port}/", "work_dir": work_dir,
                               "table_bucket_arn": TABLE_BUCKET_ARN}}}


def make_role(server):
    iam = server.client("iam")
    iam.create_role(RoleName=ROLE, AssumeRolePolicyDocument=json.dumps({
        "Version": "2012-10-17",
        "Statement": [{"Effect": "Allow", "Principal": {"Service": "metadata.s3.amazonaws.com"},
                       "Action": "sts:AssumeRole"}]}))
    iam.put_role_policy(RoleName=ROLE, PolicyName="metadata", PolicyDocument=json.dumps({
        "Version": "2012-10-17",
        "Statement": [
            {"Effect": "Allow",
             "Action": ["s3:ListBucket", "s3:ListBucketVersions", "s3:GetObject",
                        "s3:GetObjectVersion", "s3:PutObject", "s3:GetObjectAnnotation"],
             "Resource": "*"},
            {"Effect": "Allow", "Action": "s3tables:*",
             "Resource": [TABLE_BUCKET_ARN, TABLE_BUCKET_ARN + "/*"]}]}))


def split(location):
    bucket, _, key = location[len("s3://"):].partition("/")
    return bucket, key


class MetadataSteps:
    """A server with the stand-in, the role, the table bucket "meta-tables" and a source bucket."""

    @classmethod
    def setUpClass(cls):
        cls.work_dir = tempfile.mkdtemp(prefix="quoravin-metadata-")
        cls.log = os.path.join(cls.work_dir, "..", os.path.basename(cls.work_dir) + ".runs")
        cls.mode = os.path.join(cls.work_dir, "..", os.path.basename(cls.work_dir) + ".mode")
        cls.server_config = cls.config_for(cls.work_dir)
        cls.server_env = {"QUORAVIN_ICEBERG_STANDIN_LOG": cls.log,
                          "QUORAVIN_ICEBERG_STANDIN_MODE": cls.mode}
        super().setUpClass()
        make_role(cls.server)
        cls.s3 = cls.server.client("s3")
        cls.tables = cls.server.client("s3tables", region=REGIONS[0])
        cls.tables.create_table_bucket(name="meta-tables")

    @classmethod
    def config_for(cls, work_dir):
        return metadata_config(work_dir)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.work_dir, ignore_errors=True)
        for path in (cls.log, cls.mode):
            if os.path.exists(path):
                os.unlink(path)

    def cli(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments)

    def runs(self):
        return len(appended_lines.whole_lines(self.log))

    def location(self, name):
        return self.tables.get_table_metadata_location(
            tableBucketARN=TABLE_BUCKET_ARN, namespace="aws_s3_metadata", name=name)

    def document(self, location):
        bucket, key = split(location)
        return json.loads(self.s3.get_object(Bucket=bucket, Key=key)["Body"].read())

    def data_rows(self, location):
        """The rows of the current snapshot's data file."""
        document = self.document(location)
        snapshot = next(s for s in document["snapshots"]
                        if s["snapshot-id"] == document["current-snapshot-id"])
        bucket, key = split(snapshot["manifest-list"])
        manifest = json.loads(self.s3.get_object(Bucket=bucket, Key=key)["Body"].read())
        rows = []
        for data in manifest["data-files"]:
            bucket, key = split(data)
            text = self.s3.get_object(Bucket=bucket, Key=key)["Body"].read().decode()
            rows += [json.loads(line) for line in text.splitlines() if line]
        return rows

    def table_status(self, bucket):
        """The TableStatus of the journal table as the v2 reader shows it."""
        got = self.s3.get_bucket_metadata_configuration(Bucket=bucket)
        return (got["GetBucketMetadataConfigurationResult"]["MetadataConfigurationResult"]
                ["JournalTableConfigurationResult"]["TableStatus"])

    def wait_runs(self, count):
        return poll(lambda: self.runs() >= count or None)

    def signed(self, method, path, body=b"", headers=None):
        """One request signed for S3 outside boto3's model: (status, headers, body)."""
        url = self.server.endpoint + path
        request = botocore.awsrequest.AWSRequest(method=method, url=url, data=body,
                                                 headers=dict(headers or {}))
        botocore.auth.S3SigV4Auth(
            botocore.credentials.Credentials(self.server.access_key, self.server.secret_key),
            "s3", REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        return self.server.request(method, prepared.url[len(self.server.endpoint):],
                                   body=body or None, headers=dict(prepared.headers))

    def current_rows(self, name):
        """The rows of the table's current snapshot; None before its first projection."""
        location = self.location(name).get("metadataLocation")
        if not location or not self.document(location).get("snapshots"):
            return None
        return self.data_rows(location)

    def changed_from(self, name, before):
        found = self.location(name).get("metadataLocation")
        return found if found and found != before else None


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class MetadataTablesTest(MetadataSteps, ServerTestCase):

    def test_v1_journal_table_is_made_filled_and_left_alone_without_change(self):
        self.s3.create_bucket(Bucket="src")
        configuration = {"S3TablesDestination": {"TableBucketArn": TABLE_BUCKET_ARN,
                                                 "TableName": "journal"}}
        self.cli("s3api", "create-bucket-metadata-table-configuration", "--bucket", "src",
                 "--metadata-table-configuration", json.dumps(configuration))
        table = self.cli("s3tables", "get-table", "--table-bucket-arn", TABLE_BUCKET_ARN,
                         "--namespace", "aws_s3_metadata", "--name", "journal")
        self.assertEqual(table["managedByService"], "s3")
        again = error_of(lambda: self.s3.create_bucket_metadata_table_configuration(
            Bucket="src", MetadataTableConfiguration=configuration))
        self.assertEqual(again[2], 409)
        self.assertEqual(again[1], "Delete existing configuration first")

        self.s3.put_object(Bucket="src", Key="hello.txt", Body=b"hello")
        rows = poll(lambda: (lambda got: got if got else None)(self.current_rows("journal")),
                    deadline=5)
        written = self.location("journal")["metadataLocation"]
        self.assertEqual([(r["key"], r["event_type"]) for r in rows], [("hello.txt", "UPSERT")])
        self.assertEqual(rows[0]["bucket"], "src")
        self.assertEqual(rows[0]["size"], 5)
        self.assertIn("quoravin.projection-checkpoint", self.document(written)["properties"])
        status = self.s3.get_bucket_metadata_table_configuration(Bucket="src")
        result = status["GetBucketMetadataTableConfigurationResult"]
        self.assertEqual(result["Status"], "ACTIVE")
        self.assertEqual(result["MetadataTableConfigurationResult"]["S3TablesDestinationResult"]
                         ["TableArn"], table["tableARN"])
        self.assertEqual(self.table_status("src"), "ACTIVE")
        # Passes with nothing changed start no writer: a second bucket's first projection
        # shows that passes went on, with one run, its own.
        runs = self.runs()
        self.s3.create_bucket(Bucket="witness")
        self.s3.create_bucket_metadata_table_configuration(
            Bucket="witness", MetadataTableConfiguration={"S3TablesDestination": {
                "TableBucketArn": TABLE_BUCKET_ARN, "TableName": "witness_journal"}})
        poll(lambda: self.runs() == runs + 1 or None, deadline=10)
        poll(lambda: self.document(self.location("witness_journal")["metadataLocation"]).get(
            "snapshots") or None)
        self.assertEqual(self.runs(), runs + 1)
        self.assertEqual(self.location("journal")["metadataLocation"], written)
        # A v1 configuration takes no section update.
        self.assertEqual(error_of(lambda: self.s3.update_bucket_metadata_journal_table_configuration(
            Bucket="src", JournalTableConfiguration={"RecordExpiration": {
                "Expiration": "DISABLED"}}))[2], 400)
        self.s3.delete_bucket_metadata_table_configuration(Bucket="src")

    def test_v2_tables_are_named_after_the_bucket(self):
        self.s3.create_bucket(Bucket="v2-src")
        self.cli("s3api", "create-bucket-metadata-configuration", "--bucket", "v2-src",
                 "--metadata-configuration", json.dumps({
                     "JournalTableConfiguration": {"RecordExpiration": {"Expiration": "DISABLED"}},
                     "InventoryTableConfiguration": {"ConfigurationState": "ENABLED"}}))
        names = sorted(t["name"] for t in self.tables.list_tables(
            tableBucketARN=TABLE_BUCKET_ARN, namespace="aws_s3_metadata")["tables"])
        journal = [n for n in names if n.startswith("metadata_v2_src_")]
        self.assertEqual(len(journal), 2, names)
        for name, kind in zip(sorted(journal), ("inventory", "journal")):
            self.assertRegex(name, rf"^metadata_v2_src_[0-9a-f]{{20}}_{kind}$")
        self.assertEqual(error_of(lambda: self.s3.get_bucket_metadata_table_configuration(
            Bucket="v2-src"))[:3], ("MethodNotAllowed",
                                    "Use the V2 metadata reader for this configuration", 405))
        got = self.s3.get_bucket_metadata_configuration(Bucket="v2-src")
        result = got["GetBucketMetadataConfigurationResult"]["MetadataConfigurationResult"]
        self.assertEqual(result["DestinationResult"]["TableBucketArn"], TABLE_BUCKET_ARN)
        self.assertEqual(result["InventoryTableConfigurationResult"]["ConfigurationState"],
                         "ENABLED")
        self.s3.put_object(Bucket="v2-src", Key="k", Body=b"x")
        inventory = next(n for n in journal if n.endswith("_inventory"))
        poll(lambda: [r["key"] for r in self.current_rows(inventory) or []] == ["k"] or None,
             deadline=10)
        self.s3.delete_bucket_metadata_configuration(Bucket="v2-src")

    def test_annotations_are_stored_read_listed_deleted_and_projected(self):
        self.s3.create_bucket(Bucket="notes")
        self.s3.put_object(Bucket="notes", Key="doc", Body=b"document")
        refused = self.signed("PUT", "/notes/doc?annotation&annotationName=early", b"x")
        self.assertEqual(refused[0], 400)
        self.assertIn(b"InvalidBucketState", refused[2])
        self.s3.create_bucket_metadata_configuration(
            Bucket="notes", MetadataConfiguration={"JournalTableConfiguration": {
                "RecordExpiration": {"Expiration": "DISABLED"}}})
        status, _, body = self.signed(
            "PUT", "/notes?metadataAnnotationTable",
            b'<AnnotationTableConfiguration xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
            b"<ConfigurationState>ENABLED</ConfigurationState></AnnotationTableConfiguration>")
        self.assertEqual(status, 200, body)
        status, headers, body = self.signed("PUT", "/notes/doc?annotation&annotationName=greeting",
                                            b"hello")
        self.assertEqual(status, 200, body)
        self.assertEqual(len(headers["etag"]), 66)
        self.assertIn(b"<AnnotationName>greeting</AnnotationName>", body)
        status, headers, body = self.signed("GET", "/notes/doc?annotation&annotationName=greeting")
        self.assertEqual((status, body), (200, b"hello"))
        self.assertEqual(headers["content-length"], "5")
        self.assertRegex(headers["last-modified"],
                         r"^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT$")
        for name in ("second", "third"):
            self.assertEqual(self.signed(
                "PUT", f"/notes/doc?annotation&annotationName={name}", b"more")[0], 200)
        status, _, body = self.signed("GET", "/notes/doc?annotation&max-annotation-results=2")
        self.assertEqual(status, 200, body)
        names = re.findall(rb"<AnnotationName>([^<]*)</AnnotationName>", body)
        self.assertEqual(names, [b"greeting", b"second"])
        token = re.search(rb"<NextContinuationToken>([^<]*)</NextContinuationToken>", body)
        self.assertTrue(token)
        from urllib.parse import quote
        status, _, body = self.signed(
            "GET", "/notes/doc?annotation&continuation-token="
                   + quote(token.group(1).decode(), safe="") + "&max-annotation-results=2")
        self.assertEqual(re.findall(rb"<AnnotationName>([^<]*)</AnnotationName>", body),
                         [b"third"])
        self.assertNotIn(b"NextContinuationToken", body)
        status, headers, _ = self.signed("DELETE",
                                         "/notes/doc?annotation&annotationName=third")
        self.assertEqual(status, 204)
        self.assertEqual(headers["x-amz-object-version-id"], "null")
        # The annotation table holds one row per annotation, payloads in base64.
        table = next(t["name"] for t in self.tables.list_tables(
            tableBucketARN=TABLE_BUCKET_ARN, namespace="aws_s3_metadata")["tables"]
            if t["name"].startswith("metadata_notes_") and t["name"].endswith("_annotation"))
        rows = poll(lambda: (lambda got: got if got and len(got) == 2 else None)(
            self.current_rows(table)), deadline=10)
        self.assertEqual(sorted((r["annotation_name"], r["annotation_payload"]) for r in rows),
                         [("greeting", "aGVsbG8="), ("second", "bW9yZQ==")])
        # The object itself shows nothing of them.
        self.assertNotIn("x-quoravin-annotations",
                         {k.lower() for k in self.s3.head_object(
                             Bucket="notes", Key="doc")["ResponseMetadata"]["HTTPHeaders"]})
        self.s3.delete_bucket_metadata_configuration(Bucket="notes")

    def test_writer_failures_are_recorded_and_retried(self):
        self.s3.create_bucket(Bucket="failing")
        with open(self.mode, "w", encoding="utf-8") as handle:
            handle.write("exit-1")
        try:
            self.s3.create_bucket_metadata_table_configuration(
                Bucket="failing", MetadataTableConfiguration={"S3TablesDestination": {
                    "TableBucketArn": TABLE_BUCKET_ARN, "TableName": "failing_journal"}})
            poll(lambda: self.table_status("failing") == "FAILED" or None)
        finally:
            os.unlink(self.mode)
        poll(lambda: self.table_status("failing") == "ACTIVE" or None)
        self.assertTrue(self.document(self.location("failing_journal")["metadataLocation"])[
            "snapshots"])
        self.assertEqual([n for n in os.listdir(self.work_dir) if n.startswith("projection-")],
                         [])
        self.s3.delete_bucket_metadata_table_configuration(Bucket="failing")

    def test_bad_input_stores_nothing(self):
        self.s3.create_bucket(Bucket="plain")
        # A table bucket of another account.
        refused = error_of(lambda: self.s3.create_bucket_metadata_table_configuration(
            Bucket="plain", MetadataTableConfiguration={"S3TablesDestination": {
                "TableBucketArn": "arn:aws:s3tables:us-east-1:111111111111:bucket/meta-tables",
                "TableName": "j"}}))
        self.assertEqual(refused[2], 403)
        self.assertEqual(error_of(lambda: self.s3.get_bucket_metadata_table_configuration(
            Bucket="plain"))[2], 404)


class MetadataKillTest(MetadataSteps, ServerTestCase):
    """A SIGKILL while the journal's projection is held between its commit and its receipt."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()

    def test_sigkill_during_a_projection_repeats_it_with_one_snapshot(self):
        self.server.stop()
        self.server.env["QUORAVIN_S3_REPORT_RECEIPT_PAUSE_MS"] = "3000"
        self.server.start()
        self.s3 = self.server.client("s3")
        self.tables = self.server.client("s3tables", region=REGIONS[0])
        self.s3.create_bucket(Bucket="killed")
        self.s3.put_object(Bucket="killed", Key="a", Body=b"alpha")
        self.s3.create_bucket_metadata_table_configuration(
            Bucket="killed", MetadataTableConfiguration={"S3TablesDestination": {
                "TableBucketArn": TABLE_BUCKET_ARN, "TableName": "killed_journal"}})
        # The first projection is committed; its receipt waits 3 s: the kill lands there.
        poll(lambda: self.current_rows("killed_journal") is not None or None, deadline=10)
        committed = self.location("killed_journal")["metadataLocation"]
        runs = self.runs()
        self.server.process.kill()
        self.server.process.wait()
        self.server.env.pop("QUORAVIN_S3_REPORT_RECEIPT_PAUSE_MS")
        self.server.start()
        self.s3 = self.server.client("s3")
        self.tables = self.server.client("s3tables", region=REGIONS[0])
        self.wait_runs(runs + 1)
        poll(lambda: self.table_status("killed") == "ACTIVE" or None)
        # The projection ran again, found its checkpoint and committed nothing new.
        self.assertEqual(self.runs(), runs + 1)
        location = self.location("killed_journal")["metadataLocation"]
        self.assertEqual(location, committed)
        document = self.document(location)
        self.assertEqual(len(document["snapshots"]), 1)
        self.assertTrue(document["properties"]["quoravin.projection-checkpoint"])


class EnforcedCreationTest(MetadataSteps, ServerTestCase):
    """Under enforcement "all" the caller also needs the S3 Tables actions on the table bucket."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()

    @classmethod
    def config_for(cls, work_dir):
        config = metadata_config(work_dir)
        config["iam"] = {"enforcement": "all", "workloads": {"credentials": "off"}}
        return config

    def user_s3(self, name, actions):
        """An S3 client of a new IAM user allowed `actions` on everything, and the user's ARN."""
        iam = self.server.client("iam")
        arn = iam.create_user(UserName=name)["User"]["Arn"]
        iam.put_user_policy(UserName=name, PolicyName="s3", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": actions, "Resource": "*"}]}))
        key = iam.create_access_key(UserName=name)["AccessKey"]
        return session().client(
            "s3", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"})), arn

    def test_a_caller_without_create_table_stores_nothing(self):
        alice, _ = self.user_s3("alice", ["s3:*", "s3tables:GetTableBucket",
                                          "s3tables:CreateNamespace"])
        alice.create_bucket(Bucket="guarded")
        refused = error_of(lambda: alice.create_bucket_metadata_table_configuration(
            Bucket="guarded", MetadataTableConfiguration={"S3TablesDestination": {
                "TableBucketArn": TABLE_BUCKET_ARN, "TableName": "guarded_journal"}}))
        self.assertEqual(refused[2], 403)
        self.assertEqual(error_of(lambda: self.s3.get_bucket_metadata_table_configuration(
            Bucket="guarded"))[2], 404)
        self.assertEqual(error_of(lambda: self.tables.get_table(
            tableBucketARN=TABLE_BUCKET_ARN, namespace="aws_s3_metadata",
            name="guarded_journal"))[2], 404)

    def test_the_table_buckets_policy_can_refuse_the_creation(self):
        bob, bob_arn = self.user_s3("bob", ["s3:*", "s3tables:*"])
        deny = {"Effect": "Deny", "Principal": {"AWS": bob_arn},
                "Action": "s3tables:CreateTable", "Resource": TABLE_BUCKET_ARN}
        self.tables.put_table_bucket_policy(
            tableBucketARN=TABLE_BUCKET_ARN,
            resourcePolicy=json.dumps({"Version": "2012-10-17", "Statement": [deny]}))
        self.addCleanup(lambda: self.tables.delete_table_bucket_policy(
            tableBucketARN=TABLE_BUCKET_ARN))
        bob.create_bucket(Bucket="fenced")
        refused = error_of(lambda: bob.create_bucket_metadata_table_configuration(
            Bucket="fenced", MetadataTableConfiguration={"S3TablesDestination": {
                "TableBucketArn": TABLE_BUCKET_ARN, "TableName": "fenced_journal"}}))
        self.assertEqual(refused[2], 403)
        self.assertEqual(error_of(lambda: self.s3.get_bucket_metadata_table_configuration(
            Bucket="fenced"))[2], 404)


class MissingLibrariesTest(ServerTestCase):
    """Debian's python3 without PyIceberg: the server starts; a configuration gets the probe's
    text and stores nothing."""

    @classmethod
    def setUpClass(cls):
        cls.work_dir = tempfile.mkdtemp(prefix="quoravin-metadata-")
        cls.python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        cls.server_config = metadata_config(cls.work_dir, python=cls.python)
        super().setUpClass()
        make_role(cls.server)
        cls.server.client("s3tables", region=REGIONS[0]).create_table_bucket(name="meta-tables")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.work_dir, ignore_errors=True)

    def test_the_probe_refuses_and_nothing_is_stored(self):
        import subprocess
        if subprocess.run([self.python, "-c", "import pyiceberg"], capture_output=True,
                          check=False).returncode == 0:
            raise unittest.SkipTest("this interpreter has PyIceberg")
        s3 = self.server.client("s3")
        s3.create_bucket(Bucket="src")
        refused = error_of(lambda: s3.create_bucket_metadata_table_configuration(
            Bucket="src", MetadataTableConfiguration={"S3TablesDestination": {
                "TableBucketArn": TABLE_BUCKET_ARN, "TableName": "journal"}}))
        self.assertEqual(refused[:3], ("InvalidConfiguration",
                                       "PyIceberg and PyArrow provider dependencies are "
                                       "unavailable", 400))
        self.assertEqual(error_of(lambda: s3.get_bucket_metadata_table_configuration(
            Bucket="src"))[2], 404)


if __name__ == "__main__":
    unittest.main()
