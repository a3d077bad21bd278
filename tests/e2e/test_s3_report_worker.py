"""The S3 report worker as boto3 and the AWS CLI see it, on a server with `s3.reports` whose
reports role (made by the test) trusts S3 and may list and read the source and write the
destination and the source's own report prefix: an inventory configuration is written to the
destination within a few seconds as CSV (header line, every field quoted, the ETag's quotes
doubled), once per period, and again when the configuration changes or is stored again; a metrics configuration
writes its JSON document into the source, never counting itself; an analytics configuration
writes its per-class CSV lines. A SIGKILL while reports are written leaves, after the restart,
every report written exactly once.
"""

import csv
import io
import json
import shutil
import sys
import tempfile
import time
import unittest

from harness import ACCOUNT_ID, Server, ServerTestCase, free_port, poll
from iam_cli import aws_cli

ROLE = "reporter"
ROLE_ARN = f"arn:aws:iam::{ACCOUNT_ID}:role/{ROLE}"
HEADER = ("Bucket,Key,VersionId,IsLatest,DeleteMarker,Size,ETag,StorageClass,LastModified,"
          "Checksum")


def reports_config(work_dir):
    return {"s3": {"reports": {"role_arn": ROLE_ARN, "python_binary": sys.executable,
                               "origin": f"http://127.0.0.1:{free_port()}/",
                               "work_dir": work_dir}}}


def make_role(server, source, destination):
    """The reports role: trusts S3, may list and read `source` and write `destination` and the
    source's own report prefix."""
    iam = server.client("iam")
    iam.create_role(RoleName=ROLE, AssumeRolePolicyDocument=json.dumps({
        "Version": "2012-10-17",
        "Statement": [{"Effect": "Allow", "Principal": {"Service": "s3.amazonaws.com"},
                       "Action": "sts:AssumeRole"}]}))
    iam.put_role_policy(RoleName=ROLE, PolicyName="reports", PolicyDocument=json.dumps({
        "Version": "2012-10-17",
        "Statement": [
            {"Effect": "Allow", "Action": ["s3:ListBucket", "s3:ListBucketVersions"],
             "Resource": f"arn:aws:s3:::{source}"},
            {"Effect": "Allow", "Action": ["s3:GetObject", "s3:GetObjectVersion"],
             "Resource": f"arn:aws:s3:::{source}/*"},
            {"Effect": "Allow", "Action": "s3:PutObject",
             "Resource": [f"arn:aws:s3:::{destination}/*",
                          f"arn:aws:s3:::{source}/_quoravin/reports/*"]}]}))


def periods():
    """The daily period numbers a report written around now may carry."""
    now = int(time.time())
    return {now // 86400, (now + 5) // 86400}


def versions_of(s3, bucket, key):
    listed = s3.list_object_versions(Bucket=bucket, Prefix=key).get("Versions", [])
    return [version for version in listed if version["Key"] == key]


def report_key(s3, bucket, prefix):
    """The key of the report under `prefix` for one of the current periods, once it exists."""
    for period in periods():
        for suffix in (".csv", ".json"):
            key = f"{prefix}{period}{suffix}"
            if versions_of(s3, bucket, key):
                return key
    return None


class ReportWorkerTest(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.work_dir = tempfile.mkdtemp(prefix="quoravin-reports-")
        cls.server_config = reports_config(cls.work_dir)
        super().setUpClass()
        make_role(cls.server, "src", "dst")
        cls.s3 = cls.server.client("s3")
        for bucket in ("src", "dst"):
            cls.s3.create_bucket(Bucket=bucket)
        cls.s3.put_bucket_versioning(Bucket="dst",
                                     VersioningConfiguration={"Status": "Enabled"})
        cls.s3.put_object(Bucket="src", Key="a", Body=b"alpha")
        cls.s3.put_object(Bucket="src", Key='q"uote', Body=b"beta!")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.work_dir, ignore_errors=True)

    def cli(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments)

    def body(self, bucket, key, version=None):
        extra = {"VersionId": version} if version else {}
        return self.s3.get_object(Bucket=bucket, Key=key, **extra)["Body"].read().decode()

    def test_inventory_is_written_once_per_period_and_again_when_changed(self):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        configuration = {
            "Id": "daily", "IsEnabled": True, "IncludedObjectVersions": "All",
            "Schedule": {"Frequency": "Daily"},
            "Destination": {"S3BucketDestination": {"Bucket": "arn:aws:s3:::dst",
                                                    "Format": "CSV", "Prefix": "inv"}}}
        self.cli("s3api", "put-bucket-inventory-configuration", "--bucket", "src", "--id",
                 "daily", "--inventory-configuration", json.dumps(configuration))
        stored = time.monotonic()
        key = poll(lambda: report_key(self.s3, "dst", "inv/src/daily/"))
        # The worker runs every second: the report is there within 3 s of the store.
        self.assertLess(time.monotonic() - stored, 3)
        text = self.body("dst", key)
        lines = text.split("\n")
        self.assertEqual(lines[0], HEADER)
        self.assertEqual(lines[-1], "")
        etag = self.s3.head_object(Bucket="src", Key="a")["ETag"]
        self.assertTrue(lines[1].startswith(f'"src","a","null","true","false","5",'
                                            f'"""{etag[1:-1]}""","STANDARD","'), lines[1])
        self.assertTrue(lines[2].startswith('"src","q""uote","null","true","false","5",'))
        rows = list(csv.reader(io.StringIO(text)))
        self.assertEqual([row[1] for row in rows[1:]], ["a", 'q"uote'])
        self.assertEqual(rows[1][6], etag)
        stored = self.s3.head_object(Bucket="dst", Key=key)
        self.assertEqual(stored["ContentType"], "text/csv")

        # Later passes write nothing: a report stored afterwards appears, the inventory stays
        # one version.
        self.s3.put_bucket_metrics_configuration(Bucket="src", Id="later",
                                                 MetricsConfiguration={"Id": "later"})
        poll(lambda: report_key(self.s3, "src", "_quoravin/reports/metrics/later/"))
        self.assertEqual(len(versions_of(self.s3, "dst", key)), 1)

        # A changed configuration rewrites the period's report.
        configuration["IncludedObjectVersions"] = "Current"
        self.s3.put_bucket_inventory_configuration(Bucket="src", Id="daily",
                                                   InventoryConfiguration=configuration)
        poll(lambda: len(versions_of(self.s3, "dst", key)) == 2)

        # So does the same configuration stored again, once: a pass that has since written
        # another report (the inventory comes first in it) leaves it at three versions.
        self.s3.put_bucket_inventory_configuration(Bucket="src", Id="daily",
                                                   InventoryConfiguration=configuration)
        poll(lambda: len(versions_of(self.s3, "dst", key)) == 3)
        self.s3.put_bucket_metrics_configuration(Bucket="src", Id="after",
                                                 MetricsConfiguration={"Id": "after"})
        poll(lambda: report_key(self.s3, "src", "_quoravin/reports/metrics/after/"))
        self.assertEqual(len(versions_of(self.s3, "dst", key)), 3)

    def test_metrics_document_never_counts_itself(self):
        self.s3.put_bucket_metrics_configuration(Bucket="src", Id="m",
                                                 MetricsConfiguration={"Id": "m"})
        key = poll(lambda: report_key(self.s3, "src", "_quoravin/reports/metrics/m/"))
        document = json.loads(self.body("src", key))
        self.assertEqual(sorted(document), ["current_bytes", "current_objects", "id",
                                            "measured_at", "source", "version_bytes",
                                            "versions"])
        self.assertEqual(document["id"], "m")
        self.assertEqual(document["source"], "src")
        # Only the two objects of the test, whatever reports lie beside them.
        self.assertEqual(document["current_objects"], 2)
        self.assertEqual(document["current_bytes"], 10)
        self.assertEqual(self.s3.head_object(Bucket="src", Key=key)["ContentType"],
                         "application/json")

    def test_analytics_export_lists_classes(self):
        self.s3.put_bucket_analytics_configuration(
            Bucket="src", Id="sa", AnalyticsConfiguration={
                "Id": "sa", "StorageClassAnalysis": {"DataExport": {
                    "OutputSchemaVersion": "V_1",
                    "Destination": {"S3BucketDestination": {
                        "Format": "CSV", "Bucket": "arn:aws:s3:::dst", "Prefix": "sa/"}}}}})
        key = poll(lambda: report_key(self.s3, "dst", "sa/src/sa/"))
        self.assertEqual(self.body("dst", key),
                         'Bucket,StorageClass,ObjectCount,Bytes\n"src","STANDARD",2,10\n')


class ReportKillTest(unittest.TestCase):
    """SIGKILL while the worker writes reports: after the restart each is written once."""

    def test_no_report_is_written_twice_after_a_kill(self):
        work_dir = tempfile.mkdtemp(prefix="quoravin-reports-")
        self.addCleanup(shutil.rmtree, work_dir, True)
        # Each receipt waits a while after its report, so that the kill falls between the two.
        server = Server(config=reports_config(work_dir),
                        env={"QUORAVIN_S3_REPORT_RECEIPT_PAUSE_MS": "400"})
        self.addCleanup(server.close)
        server.start()
        make_role(server, "src", "dst")
        s3 = server.client("s3")
        s3.create_bucket(Bucket="src")
        s3.put_bucket_versioning(Bucket="src", VersioningConfiguration={"Status": "Enabled"})
        s3.put_object(Bucket="src", Key="a", Body=b"alpha")
        count = 12
        for index in range(count):
            name = f"m{index:03}"
            s3.put_bucket_metrics_configuration(Bucket="src", Id=name,
                                                MetricsConfiguration={"Id": name})

        def written():
            pages = s3.get_paginator("list_objects_v2").paginate(
                Bucket="src", Prefix="_quoravin/reports/metrics/")
            return sum(len(page.get("Contents", [])) for page in pages)

        poll(lambda: written() >= 2, deadline=30)
        server.process.kill()
        server.process.wait()
        server.env.pop("QUORAVIN_S3_REPORT_RECEIPT_PAUSE_MS")
        server.start()
        s3 = server.client("s3")
        poll(lambda: written() == count, deadline=60)
        pages = s3.get_paginator("list_object_versions").paginate(
            Bucket="src", Prefix="_quoravin/reports/metrics/")
        keys = [version["Key"] for page in pages for version in page.get("Versions", [])]
        self.assertEqual(len(keys), count)
        self.assertEqual(len(set(keys)), count)


if __name__ == "__main__":
    unittest.main()
