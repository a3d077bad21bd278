"""Inventory, analytics, metrics and intelligent-tiering configurations as boto3 and the AWS CLI
see them.

On a server without a reports worker every store is refused with 501 while reads, listings and
deletions answer; a request that breaks the S3 model (an empty body, "True" for a boolean, "5.0"
for an integer, a document type declaration, an unknown element) is refused with "Invalid S3
family request", and a bad id with "Invalid reporting configuration", before anything else; the
metadata-table operations answer 501.

On a server with `s3.reports` (a role made by the test, trusting S3, allowed to list and read
the source buckets and write dst and the sources' report prefix) and `s3.archive_role`, each kind is stored, read back
with its children in member-name order, listed and deleted; 250 configurations page as 100, 100
and 50; every broken configuration is refused with nothing stored. Those tests need the reports
provider installed at start; a server that answers stores with the no-worker 501 although
`s3.reports` is set skips them.
"""

import base64
import concurrent.futures
import hashlib
import json
import os
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import botocore.exceptions

from harness import (ACCOUNT_ID, REGIONS, Server, ServerTestCase, error_of,
                     start_on_free_port)
from iam_cli import CliError, aws_cli

NO_WORKER = ("NotImplemented", "A configured reports worker and Iceberg provider are required",
             501)
BAD_ID = ("InvalidArgument", "Invalid reporting configuration", 400)
MODEL = ("InvalidRequest", "Invalid S3 family request", 400)

DESTINATION = {"S3BucketDestination": {"Bucket": "arn:aws:s3:::dst", "Format": "CSV",
                                       "Prefix": "inv"}}


def inventory(identifier="daily"):
    return {"Id": identifier, "IsEnabled": True, "IncludedObjectVersions": "All",
            "Schedule": {"Frequency": "Daily"}, "Destination": DESTINATION}


INVENTORY_XML = (
    "<InventoryConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
    "<Destination><S3BucketDestination><Bucket>arn:aws:s3:::dst</Bucket><Format>CSV</Format>"
    "</S3BucketDestination></Destination><IsEnabled>{enabled}</IsEnabled><Id>daily</Id>"
    "<IncludedObjectVersions>All</IncludedObjectVersions>"
    "<Schedule><Frequency>Daily</Frequency></Schedule>{extra}</InventoryConfiguration>")
TIERING_XML = (
    "<IntelligentTieringConfiguration><Id>t</Id><Status>Enabled</Status><Tiering>"
    "<Days>{days}</Days><AccessTier>ARCHIVE_ACCESS</AccessTier></Tiering>"
    "</IntelligentTieringConfiguration>")


class SignedCalls:
    def signed(self, method, path, body=b""):
        """(status, body) of a request signed as the root, with the bytes exactly as given."""
        headers = {}
        if body:
            headers["Content-MD5"] = base64.b64encode(hashlib.md5(body).digest()).decode()
        request = botocore.awsrequest.AWSRequest(method=method, url=self.server.endpoint + path,
                                                 data=body, headers=headers)
        credentials = botocore.credentials.Credentials(self.server.access_key,
                                                       self.server.secret_key)
        botocore.auth.S3SigV4Auth(credentials, "s3", REGIONS[0]).add_auth(request)
        status, _, reply = self.server.request(method, path, body, dict(request.headers.items()))
        return status, reply


class ReportConfigurationsWithoutWorkerTest(SignedCalls, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s3 = cls.server.client("s3")
        cls.s3.create_bucket(Bucket="src")
        cls.s3.create_bucket(Bucket="dst")

    def test_stores_are_refused_while_reads_lists_and_deletes_answer(self):
        stores = [
            lambda: self.s3.put_bucket_inventory_configuration(
                Bucket="src", Id="daily", InventoryConfiguration=inventory()),
            lambda: self.s3.put_bucket_metrics_configuration(
                Bucket="src", Id="m", MetricsConfiguration={"Id": "m"}),
            lambda: self.s3.put_bucket_analytics_configuration(
                Bucket="src", Id="a", AnalyticsConfiguration={
                    "Id": "a", "StorageClassAnalysis": {"DataExport": {
                        "OutputSchemaVersion": "V_1", "Destination": DESTINATION}}}),
            lambda: self.s3.put_bucket_intelligent_tiering_configuration(
                Bucket="src", Id="t", IntelligentTieringConfiguration={
                    "Id": "t", "Status": "Enabled",
                    "Tierings": [{"Days": 90, "AccessTier": "ARCHIVE_ACCESS"}]}),
        ]
        for store in stores:
            self.assertEqual(error_of(store), NO_WORKER)
        missing = ("NoSuchConfiguration", "Configuration does not exist", 404)
        self.assertEqual(error_of(lambda: self.s3.get_bucket_inventory_configuration(
            Bucket="src", Id="daily")), missing)
        self.assertEqual(error_of(lambda: self.s3.get_bucket_intelligent_tiering_configuration(
            Bucket="src", Id="t")), missing)
        listed = self.s3.list_bucket_analytics_configurations(Bucket="src")
        self.assertFalse(listed["IsTruncated"])
        self.assertNotIn("AnalyticsConfigurationList", listed)
        self.assertNotIn("NextContinuationToken", listed)
        deleted = self.s3.delete_bucket_metrics_configuration(Bucket="src", Id="m")
        self.assertEqual(deleted["ResponseMetadata"]["HTTPStatusCode"], 204)
        self.assertEqual(error_of(lambda: self.s3.get_bucket_metrics_configuration(
            Bucket="nowhere", Id="m"))[0], "NoSuchBucket")

    def test_the_aws_cli_reads_lists_and_deletes(self):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")

        def cli(*arguments):
            return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                           "s3api", *arguments)

        listed = cli("list-bucket-inventory-configurations", "--bucket", "src")
        self.assertFalse(listed["IsTruncated"])
        self.assertIsNone(cli("delete-bucket-intelligent-tiering-configuration", "--bucket", "src",
                              "--id", "t"))
        with self.assertRaises(CliError) as refused:
            cli("put-bucket-metrics-configuration", "--bucket", "src", "--id", "m",
                "--metrics-configuration", '{"Id": "m"}')
        self.assertIn("A configured reports worker and Iceberg provider are required",
                      str(refused.exception))
        with self.assertRaises(CliError) as missing:
            cli("get-bucket-analytics-configuration", "--bucket", "src", "--id", "a")
        self.assertIn("NoSuchConfiguration", str(missing.exception))

    def test_bad_ids_are_refused_before_the_worker_is_asked(self):
        for identifier, document in [("a" * 65, inventory("a" * 65)),
                                     ("a/b", inventory("a/b")),
                                     ("daily", inventory("other"))]:
            self.assertEqual(error_of(lambda: self.s3.put_bucket_inventory_configuration(
                Bucket="src", Id=identifier, InventoryConfiguration=document)), BAD_ID)
        self.assertEqual(error_of(lambda: self.s3.delete_bucket_inventory_configuration(
            Bucket="src", Id="a/b")), BAD_ID)
        # 64 characters pass the id rule and reach the worker check.
        self.assertEqual(error_of(lambda: self.s3.put_bucket_inventory_configuration(
            Bucket="src", Id="a" * 64, InventoryConfiguration=inventory("a" * 64))), NO_WORKER)

    def test_requests_that_break_the_model_are_refused(self):
        inventory_path = "/src?inventory&id=daily"
        cases = [
            ("PUT", inventory_path, b""),
            ("PUT", inventory_path, INVENTORY_XML.format(enabled="True", extra="").encode()),
            ("PUT", inventory_path,
             ("<!DOCTYPE InventoryConfiguration>"
              + INVENTORY_XML.format(enabled="true", extra="")).encode()),
            ("PUT", inventory_path,
             INVENTORY_XML.format(enabled="true", extra="<Unknown/>").encode()),
            ("PUT", inventory_path, INVENTORY_XML.format(
                enabled="true",
                extra="<OptionalFields><Field>Owner</Field></OptionalFields>").encode()),
            ("PUT", "/src?intelligent-tiering&id=t", TIERING_XML.format(days="5.0").encode()),
            ("DELETE", inventory_path, INVENTORY_XML.format(enabled="true", extra="").encode()),
        ]
        for method, path, body in cases:
            status, reply = self.signed(method, path, body)
            self.assertEqual(status, 400, (path, body, reply))
            self.assertIn(b"<Code>InvalidRequest</Code>", reply)
            self.assertIn(b"<Message>Invalid S3 family request</Message>", reply)
        # The same document, well formed, passes the model and reaches the worker check.
        status, reply = self.signed("PUT", inventory_path,
                                    INVENTORY_XML.format(enabled="true", extra="").encode())
        self.assertEqual(status, 501, reply)
        status, reply = self.signed("PUT", "/src?intelligent-tiering&id=t",
                                    TIERING_XML.format(days="+90").encode())
        self.assertEqual(status, 501, reply)

    def test_metadata_tables_are_not_served_yet(self):
        refused = ("NotImplemented", "S3 metadata tables are not supported yet", 501)
        self.assertEqual(error_of(lambda: self.s3.get_bucket_metadata_table_configuration(
            Bucket="src")), refused)
        self.assertEqual(error_of(lambda: self.s3.delete_bucket_metadata_configuration(
            Bucket="src")), refused)


REPORTER = "reporter"
ARCHIVER = "archiver"


def make_role(iam, name, statements):
    iam.create_role(RoleName=name, AssumeRolePolicyDocument=json.dumps({
        "Version": "2012-10-17",
        "Statement": [{"Effect": "Allow", "Principal": {"Service": "s3.amazonaws.com"},
                       "Action": "sts:AssumeRole"}]}))
    iam.put_role_policy(RoleName=name, PolicyName="work", PolicyDocument=json.dumps({
        "Version": "2012-10-17", "Statement": statements}))


class ReportWorkerServer(SignedCalls, unittest.TestCase):
    """A server with `s3.reports`, and `s3.archive_role` when `archive` is set."""

    archive = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.work_dir = tempfile.mkdtemp(prefix="quoravin-reports-")

        def make(port):
            s3 = {"reports": {
                "role_arn": f"arn:aws:iam::{ACCOUNT_ID}:role/{REPORTER}",
                "python_binary": "/usr/bin/python3" if os.path.exists("/usr/bin/python3")
                else sys.executable,
                "origin": f"http://127.0.0.1:{port}/",
                "work_dir": cls.work_dir}}
            if cls.archive:
                s3["archive_role"] = f"arn:aws:iam::{ACCOUNT_ID}:role/{ARCHIVER}"
            return Server(config={"s3": s3}, port=port)

        cls.server = start_on_free_port(make)
        try:
            iam = cls.server.client("iam")
            sources = ["src", "paged", "full"]
            make_role(iam, REPORTER, [
                {"Effect": "Allow", "Action": ["s3:ListBucket", "s3:GetObject",
                                               "s3:GetObjectVersion"],
                 "Resource": [f"arn:aws:s3:::{name}{tail}" for name in sources
                              for tail in ("", "/*")]},
                {"Effect": "Allow", "Action": "s3:PutObject",
                 "Resource": ["arn:aws:s3:::dst/*"] + [
                     f"arn:aws:s3:::{name}/_quoravin/reports/*" for name in sources]}])
            make_role(iam, ARCHIVER, [{"Effect": "Allow", "Action": "s3:*", "Resource": "*"}])
            cls.s3 = cls.server.client("s3")
            cls.s3.create_bucket(Bucket="src")
            cls.s3.create_bucket(Bucket="dst")
            cls.server.client("s3", region=REGIONS[2]).create_bucket(
                Bucket="far", CreateBucketConfiguration={"LocationConstraint": REGIONS[2]})
        except BaseException:
            cls.server.close()
            shutil.rmtree(cls.work_dir, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.work_dir, ignore_errors=True)
        super().tearDownClass()


def children(xml_bytes):
    root = ElementTree.fromstring(xml_bytes)
    return [child.tag.split("}")[-1] for child in root]


class ReportConfigurationsTest(ReportWorkerServer):

    def test_each_kind_is_stored_read_listed_and_deleted(self):
        self.s3.put_bucket_inventory_configuration(
            Bucket="src", Id="daily", InventoryConfiguration=inventory())
        self.assertEqual(self.s3.get_bucket_inventory_configuration(
            Bucket="src", Id="daily")["InventoryConfiguration"], inventory())
        status, reply = self.signed("GET", "/src?inventory&id=daily")
        self.assertEqual(status, 200)
        self.assertEqual(children(reply), ["Destination", "Id", "IncludedObjectVersions",
                                           "IsEnabled", "Schedule"])
        listed = self.s3.list_bucket_inventory_configurations(Bucket="src")
        self.assertEqual(listed["InventoryConfigurationList"], [inventory()])
        self.assertFalse(listed["IsTruncated"])

        analytics = {"Id": "a", "Filter": {"Prefix": "logs/"}, "StorageClassAnalysis": {
            "DataExport": {"OutputSchemaVersion": "V_1", "Destination": DESTINATION}}}
        self.s3.put_bucket_analytics_configuration(Bucket="src", Id="a",
                                                   AnalyticsConfiguration=analytics)
        self.assertEqual(self.s3.get_bucket_analytics_configuration(
            Bucket="src", Id="a")["AnalyticsConfiguration"], analytics)

        tiering = {"Id": "t", "Status": "Enabled",
                   "Tierings": [{"Days": 90, "AccessTier": "ARCHIVE_ACCESS"}]}
        self.s3.put_bucket_intelligent_tiering_configuration(
            Bucket="src", Id="t", IntelligentTieringConfiguration=tiering)
        self.assertEqual(self.s3.list_bucket_intelligent_tiering_configurations(
            Bucket="src")["IntelligentTieringConfigurationList"], [tiering])

        if shutil.which("aws"):
            cli = lambda *arguments: aws_cli(self.server.endpoint, self.server.access_key,  # noqa
                                             self.server.secret_key, "s3api", *arguments)
            cli("put-bucket-metrics-configuration", "--bucket", "src", "--id", "m",
                "--metrics-configuration", '{"Id": "m", "Filter": {"Prefix": "p/"}}')
            self.assertEqual(cli("get-bucket-metrics-configuration", "--bucket", "src", "--id",
                                 "m")["MetricsConfiguration"],
                             {"Id": "m", "Filter": {"Prefix": "p/"}})
            self.assertEqual(len(cli("list-bucket-metrics-configurations", "--bucket",
                                     "src")["MetricsConfigurationList"]), 1)
            cli("delete-bucket-metrics-configuration", "--bucket", "src", "--id", "m")

        self.s3.delete_bucket_inventory_configuration(Bucket="src", Id="daily")
        self.s3.delete_bucket_analytics_configuration(Bucket="src", Id="a")
        self.s3.delete_bucket_intelligent_tiering_configuration(Bucket="src", Id="t")
        for listing, member in [
                (self.s3.list_bucket_inventory_configurations, "InventoryConfigurationList"),
                (self.s3.list_bucket_analytics_configurations, "AnalyticsConfigurationList"),
                (self.s3.list_bucket_metrics_configurations, "MetricsConfigurationList"),
                (self.s3.list_bucket_intelligent_tiering_configurations,
                 "IntelligentTieringConfigurationList")]:
            self.assertNotIn(member, listing(Bucket="src"))

    def test_configurations_page_by_a_hundred(self):
        self.s3.create_bucket(Bucket="paged")
        put = lambda n: self.s3.put_bucket_metrics_configuration(  # noqa: E731
            Bucket="paged", Id=f"m{n:03}", MetricsConfiguration={"Id": f"m{n:03}"})
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(put, range(250)))
        sizes, token, seen = [], None, []
        while True:
            page = self.s3.list_bucket_metrics_configurations(
                Bucket="paged", **({"ContinuationToken": token} if token else {}))
            sizes.append(len(page["MetricsConfigurationList"]))
            seen += [entry["Id"] for entry in page["MetricsConfigurationList"]]
            if token:
                self.assertEqual(page["ContinuationToken"], token)
            if not page["IsTruncated"]:
                self.assertNotIn("NextContinuationToken", page)
                break
            token = page["NextContinuationToken"]
        self.assertEqual(sizes, [100, 100, 50])
        self.assertEqual(seen, [f"m{n:03}" for n in range(250)])
        first = self.s3.list_bucket_metrics_configurations(Bucket="paged")["NextContinuationToken"]
        self.s3.delete_bucket_metrics_configuration(Bucket="paged", Id="m249")
        self.assertEqual(error_of(lambda: self.s3.list_bucket_metrics_configurations(
            Bucket="paged", ContinuationToken=first)), BAD_ID)

    def test_broken_configurations_are_refused_and_nothing_is_stored(self):
        def destination(**changes):
            return {"S3BucketDestination": {**DESTINATION["S3BucketDestination"], **changes}}

        cases = [
            (dict(inventory(), Destination=destination(Format="Parquet")),
             ("NotImplemented", "Only CSV report output is implemented", 501)),
            (dict(inventory(), Destination=destination(Encryption={"SSEKMS": {"KeyId": "k"}})),
             ("NotImplemented", "Report-specific KMS overrides are unavailable; destination "
              "default encryption applies", 501)),
            (dict(inventory(), Destination=destination(Bucket="arn:aws:s3:::far")),
             ("AccessDenied", "Report destination must be owned in the source region", 403)),
            (dict(inventory(), OptionalFields=["Size", "LifecycleExpirationDate"]),
             ("NotImplemented", "Unsupported inventory field", 501)),
            (dict(inventory(), OptionalFields=["Size", "Owner"]), MODEL),
        ]
        for document, refusal in cases:
            self.assertEqual(error_of(lambda: self.s3.put_bucket_inventory_configuration(
                Bucket="src", Id="daily", InventoryConfiguration=document)), refusal)
        self.assertEqual(error_of(lambda: self.s3.put_bucket_intelligent_tiering_configuration(
            Bucket="src", Id="t", IntelligentTieringConfiguration={
                "Id": "t", "Status": "Enabled",
                "Tierings": [{"Days": 89, "AccessTier": "ARCHIVE_ACCESS"}]})), BAD_ID)
        self.assertEqual(error_of(lambda: self.s3.put_bucket_analytics_configuration(
            Bucket="src", Id="a", AnalyticsConfiguration={"Id": "a", "StorageClassAnalysis": {}})),
            ("NotImplemented", "Only local storage-class analysis V_1 is supported", 501))
        self.assertNotIn("InventoryConfigurationList",
                         self.s3.list_bucket_inventory_configurations(Bucket="src"))
        self.assertNotIn("IntelligentTieringConfigurationList",
                         self.s3.list_bucket_intelligent_tiering_configurations(Bucket="src"))
        self.assertNotIn("AnalyticsConfigurationList",
                         self.s3.list_bucket_analytics_configurations(Bucket="src"))

    def test_a_thousand_configurations_of_a_kind_at_most(self):
        self.s3.create_bucket(Bucket="full")
        put = lambda n: self.s3.put_bucket_metrics_configuration(  # noqa: E731
            Bucket="full", Id=f"m{n:04}", MetricsConfiguration={"Id": f"m{n:04}"})
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(put, range(1000)))
        self.assertEqual(error_of(lambda: put(1000)),
                         ("TooManyConfigurations", "At most 1000 configurations are supported",
                          400))
        put(999)


class ReportConfigurationsWithoutArchiveTest(ReportWorkerServer):
    archive = False

    def test_intelligent_tiering_needs_the_archive_capability(self):
        self.assertEqual(error_of(lambda: self.s3.put_bucket_intelligent_tiering_configuration(
            Bucket="src", Id="t", IntelligentTieringConfiguration={
                "Id": "t", "Status": "Enabled",
                "Tierings": [{"Days": 90, "AccessTier": "ARCHIVE_ACCESS"}]})),
            ("NotImplemented", "Intelligent tiering requires the archive worker capability", 501))


if __name__ == "__main__":
    unittest.main()
