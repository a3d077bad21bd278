"""Refused DynamoDB exports and imports: bad requests get DynamoDB's errors and store nothing; a
missing bucket fails the job with the bucket's error (an import then makes no table); a caller
without the S3 rights gets a failed job and nothing written, each object an import reads or an
export writes being decided for the caller on its own key; a gzip object that inflates past the
256 MiB bound fails its import without the server's memory growing by the bound; an empty
ImportTable body names its three missing members.
"""

import json
import shutil
import unittest
import zlib

import botocore.exceptions

from harness import ACCOUNT_ID, ADDRESS_SANITIZED, ServerTestCase, session
from stream_support import MIB, peak_memory_kib
from test_dynamodb_exports import PK_ONLY, WAIT, ExportClients
from test_dynamodb_tables import EAST


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class ExportRefusalsTest(ExportClients, ServerTestCase):
    def user_client(self, name, statements):
        """A DynamoDB client of a new IAM user whose one policy holds `statements`."""
        iam = self.server.client("iam")
        iam.create_user(UserName=name)
        key = iam.create_access_key(UserName=name)["AccessKey"]
        iam.put_user_policy(UserName=name, PolicyName="p", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": statements}))
        return session().client(
            "dynamodb", region_name=EAST, endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"])

    def test_bad_requests_are_refused_and_store_nothing(self):
        self.bucket("exp")
        self.bucket("imp")
        self.s3().put_object(Bucket="imp", Key="in/a.csv", Body=b"pk\na\n")
        arn = self.table("Plain", recovery=False)
        self.refused("PointInTimeRecoveryUnavailableException",
                     "Point in time recovery is not enabled for table 'Plain'",
                     "export-table-to-point-in-time", "--table-arn", arn, "--s3-bucket", "exp")
        self.refused("ValidationException",
                     "Invalid TableArn: Invalid ResourceArn provided as input Plain",
                     "export-table-to-point-in-time", "--table-arn", "Plain", "--s3-bucket", "exp")
        self.refused("ValidationException",
                     "The incremental export period must be at least 15 minutes and no longer "
                     "than 24 hours", "export-table-to-point-in-time", "--table-arn", arn,
                     "--s3-bucket", "exp", "--export-type", "INCREMENTAL_EXPORT",
                     "--incremental-export-specification", "ExportFromTime=2020-01-01T00:00:00Z,"
                     "ExportToTime=2020-01-01T00:10:00Z")
        self.assertEqual(self.client().list_exports(TableArn=arn)["ExportSummaries"], [])

        source = {"S3Bucket": "imp", "S3KeyPrefix": "in/"}
        creation = {"TableName": "Refused", **PK_ONLY}
        for arguments, message in [
                ({"InputFormat": "ION"}, "InputFormat ION is not supported by quoravin"),
                ({"InputFormat": "CSV", "InputCompressionType": "ZSTD"},
                 "InputCompressionType ZSTD is not supported by quoravin"),
                ({"InputFormat": "CSV", "InputFormatOptions": {"Csv": {"Delimiter": "xy"}}},
                 "2 validation errors detected: Value 'xy' at 'inputFormatOptions.csv.delimiter' "
                 "failed to satisfy constraint: Member must satisfy regular expression pattern: "
                 "[,;:|\\t ]; Value 'xy' at 'inputFormatOptions.csv.delimiter' failed to satisfy "
                 "constraint: Member must have length less than or equal to 1")]:
            with self.subTest(arguments=arguments):
                with self.assertRaises(botocore.exceptions.ClientError) as caught:
                    self.client().import_table(S3BucketSource=source,
                                               TableCreationParameters=creation, **arguments)
                self.assertEqual(caught.exception.response["Error"]["Code"],
                                 "ValidationException")
                self.assertEqual(caught.exception.response["Error"]["Message"], message)
        refused_arn = f"arn:aws:dynamodb:{EAST}:{ACCOUNT_ID}:table/Refused"
        self.assertEqual(self.client().list_imports(TableArn=refused_arn)["ImportSummaryList"], [])
        self.assertNotIn("Refused", self.table_names())

        # A missing bucket fails the job with the bucket's error; an import makes no table.
        recovered = self.table("Kept")
        failed = self.client().export_table_to_point_in_time(
            TableArn=recovered, S3Bucket="nowhere")["ExportDescription"]
        settled = self.settled_export(failed["ExportArn"])
        self.assertEqual((settled["ExportStatus"], settled["FailureCode"]),
                         ("FAILED", "NoSuchBucket"))
        self.assertNotIn("ExportManifest", settled)
        imported = self.client().import_table(
            S3BucketSource={"S3Bucket": "nowhere"}, InputFormat="CSV",
            TableCreationParameters={"TableName": "NoSource", **PK_ONLY})["ImportTableDescription"]
        with self.assertRaises(botocore.exceptions.WaiterError):
            self.client().get_waiter("import_completed").wait(ImportArn=imported["ImportArn"],
                                                              WaiterConfig=WAIT)
        described = self.client().describe_import(ImportArn=imported["ImportArn"])
        self.assertEqual(described["ImportTableDescription"]["ImportStatus"], "FAILED")
        self.assertEqual(described["ImportTableDescription"]["FailureCode"], "NoSuchBucket")
        self.assertNotIn("TableId", described["ImportTableDescription"])
        self.assertNotIn("NoSource", self.table_names())

    def test_a_caller_without_the_s3_rights_gets_a_failed_job_and_nothing_written(self):
        self.bucket("exp")
        self.bucket("imp")
        self.s3().put_object(Bucket="imp", Key="in/a.csv", Body=b"pk\na\n")
        arn = self.table("Guarded", [{"pk": {"S": "a"}}])
        dev = self.user_client("dev", [
            {"Effect": "Allow", "Action": "dynamodb:*", "Resource": "*"}])
        started = dev.export_table_to_point_in_time(TableArn=arn, S3Bucket="exp",
                                                    S3Prefix="dev")["ExportDescription"]
        settled = self.settled_export(started["ExportArn"])
        self.assertEqual((settled["ExportStatus"], settled["FailureCode"],
                          settled["FailureMessage"]), ("FAILED", "AccessDenied", "Access Denied"))
        self.assertEqual(self.keys("exp", "dev/"), [])
        imported = dev.import_table(
            S3BucketSource={"S3Bucket": "imp"}, InputFormat="CSV",
            TableCreationParameters={"TableName": "DevCopy", **PK_ONLY})["ImportTableDescription"]
        described = self.settled_import(imported["ImportArn"])
        self.assertEqual((described["ImportStatus"], described["FailureCode"]),
                         ("FAILED", "AccessDenied"))
        self.assertNotIn("DevCopy", self.table_names())

    def test_each_object_read_or_written_is_decided_for_the_caller(self):
        # Allowed under corp/ and exp/, denied the narrower corp/private/ and the data files of
        # exports under sealed/: no wildcard text of the prefix or folder meets those Denies.
        self.bucket("exp")
        self.bucket("imp")
        self.s3().put_object(Bucket="imp", Key="corp/public/a.csv", Body=b"pk\na\n")
        self.s3().put_object(Bucket="imp", Key="corp/private/b.csv", Body=b"pk\nsecret\n")
        arn = self.table("Ledger", [{"pk": {"S": "a"}}])
        ann = self.user_client("ann", [
            {"Effect": "Allow", "Action": "dynamodb:*", "Resource": "*"},
            {"Effect": "Allow", "Action": "s3:ListBucket", "Resource": "arn:aws:s3:::imp"},
            {"Effect": "Allow", "Action": "s3:GetObject", "Resource": "arn:aws:s3:::imp/corp/*"},
            {"Effect": "Deny", "Action": "s3:GetObject",
             "Resource": "arn:aws:s3:::imp/corp/private/*"},
            {"Effect": "Allow", "Action": "s3:PutObject", "Resource": "arn:aws:s3:::exp/*"},
            {"Effect": "Deny", "Action": "s3:PutObject",
             "Resource": "arn:aws:s3:::exp/sealed/*/data/*"}])

        for prefix, table, status in [("corp/", "AnnAll", "FAILED"),
                                      ("corp/public/", "AnnPublic", "COMPLETED")]:
            with self.subTest(prefix=prefix):
                imported = ann.import_table(
                    S3BucketSource={"S3Bucket": "imp", "S3KeyPrefix": prefix}, InputFormat="CSV",
                    TableCreationParameters={"TableName": table, **PK_ONLY})
                described = self.settled_import(imported["ImportTableDescription"]["ImportArn"])
                self.assertEqual(described["ImportStatus"], status, described)
                if status == "FAILED":
                    self.assertEqual((described["FailureCode"], described["FailureMessage"]),
                                     ("AccessDenied", "Access Denied"))
                    self.assertNotIn(table, self.table_names())
                else:
                    self.client().get_waiter("table_exists").wait(TableName=table,
                                                                  WaiterConfig=WAIT)
                    rows = self.client().scan(TableName=table)["Items"]
                    self.assertEqual(rows, [{"pk": {"S": "a"}}])

        for prefix, status in [("sealed", "FAILED"), ("open", "COMPLETED")]:
            with self.subTest(prefix=prefix):
                started = ann.export_table_to_point_in_time(
                    TableArn=arn, S3Bucket="exp", S3Prefix=prefix)["ExportDescription"]
                settled = self.settled_export(started["ExportArn"])
                self.assertEqual(settled["ExportStatus"], status, settled)
                written = self.keys("exp", prefix + "/")
                if status == "FAILED":
                    self.assertEqual((settled["FailureCode"], settled["FailureMessage"]),
                                     ("AccessDenied", "Access Denied"))
                    self.assertEqual(written, [])
                else:
                    self.assertEqual(len([k for k in written if "/data/" in k]), 1, written)
                    self.assertEqual(len(written), 6, written)

    def test_a_gzip_bomb_fails_its_import_within_the_inflation_bound(self):
        self.bucket("bomb")
        # 1 GiB of zeros in one gzip member: about 1 MiB stored.
        packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
        zeros = bytes(MIB)
        bomb = b"".join(packer.compress(zeros) for _ in range(1024)) + packer.flush()
        self.assertLess(len(bomb), 2 * MIB)
        self.s3().put_object(Bucket="bomb", Key="in/data.json.gz", Body=bomb)
        before = peak_memory_kib(self.server.process.pid)
        imported = self.client().import_table(
            S3BucketSource={"S3Bucket": "bomb", "S3KeyPrefix": "in/"},
            InputFormat="DYNAMODB_JSON", InputCompressionType="GZIP",
            TableCreationParameters={"TableName": "Bombed", **PK_ONLY})["ImportTableDescription"]
        described = self.settled_import(imported["ImportArn"])
        self.assertEqual((described["ImportStatus"], described["FailureCode"],
                          described["FailureMessage"]),
                         ("FAILED", "LimitExceededException",
                          "Local import limit of 256 MiB of decompressed data per object exceeded"))
        self.assertNotIn("TableId", described)
        self.assertNotIn("Bombed", self.table_names())
        grown = peak_memory_kib(self.server.process.pid) - before
        if not ADDRESS_SANITIZED:
            self.assertLess(grown, 256 * 1024, f"peak memory grew by {grown} KiB")


class ImportBodiesTest(ServerTestCase):
    """Bodies that boto3 would not send, on a server without enforcement (whose action map
    would refuse them first)."""

    def test_an_empty_import_body_names_its_three_missing_members(self):
        client = self.server.client("dynamodb", region=EAST)
        reply = {}

        def empty(request, **_):
            request.data = b"{}"

        def capture(http_response, **_):
            reply["status"] = http_response.status_code
            reply["body"] = json.loads(http_response.content)

        client.meta.events.register_first("before-sign.dynamodb.ImportTable", empty)
        client.meta.events.register("after-call.dynamodb.ImportTable", capture)
        with self.assertRaises(botocore.exceptions.ClientError):
            client.import_table(S3BucketSource={"S3Bucket": "xyz"}, InputFormat="CSV",
                                TableCreationParameters={"TableName": "xyz", **PK_ONLY})
        self.assertEqual(reply["status"], 400)
        self.assertEqual(reply["body"]["message"],
                         "3 validation errors detected: "
                         "Value null at 's3BucketSource' failed to satisfy constraint: Member must "
                         "not be null; Value null at 'inputFormat' failed to satisfy constraint: "
                         "Member must not be null; Value null at 'tableCreationParameters' failed "
                         "to satisfy constraint: Member must not be null")
        self.assertEqual(client.list_imports()["ImportSummaryList"], [])


if __name__ == "__main__":
    unittest.main()
