"""Inventory, analytics, metrics and intelligent-tiering configurations as boto3 and the AWS CLI
see them on a server without a reports worker: every store is refused with 501 while reads,
listings and deletions answer; a request that breaks the S3 model (an empty body, "True" for a
boolean, "5.0" for an integer, a document type declaration, an unknown element) is refused with
"Invalid S3 family request", and a bad id with "Invalid reporting configuration", before
anything else; the metadata-table operations answer 501.
"""

import base64
import hashlib
import shutil
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import botocore.exceptions

from harness import REGIONS, ServerTestCase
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


def error_of(call):
    try:
        call()
    except botocore.exceptions.ClientError as error:
        return (error.response["Error"]["Code"], error.response["Error"].get("Message"),
                error.response["ResponseMetadata"]["HTTPStatusCode"])
    raise AssertionError("the call succeeded")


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


class ReportConfigurationsWithoutWorkerTest(ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s3 = cls.server.client("s3")
        cls.s3.create_bucket(Bucket="src")
        cls.s3.create_bucket(Bucket="dst")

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


if __name__ == "__main__":
    unittest.main()
