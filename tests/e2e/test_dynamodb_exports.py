"""DynamoDB exports to S3 and imports from S3 end to end. The AWS CLI exports a table with
point-in-time recovery into a bucket of the server (gzip DynamoDB JSON or Ion, manifests with MD5
companions that `openssl md5` confirms) and boto3's export_completed waiter sees it COMPLETED;
an empty table leaves no data file. The CLI imports CSV into a new table (a row whose sort key is
no number is counted as an error) and the export's data files back as gzip DynamoDB JSON, and
import_completed sees the counts. Refusals are in test_dynamodb_export_refusals.py.
"""

import base64
import gzip
import hashlib
import json
import os
import shutil
import subprocess
import time
import unittest


from harness import ACCOUNT_ID, ServerTestCase
from test_dynamodb_tables import EAST, TableClients
import warm_cli

WAIT = {"Delay": 1, "MaxAttempts": 60}
PK_ONLY = {"AttributeDefinitions": [{"AttributeName": "pk", "AttributeType": "S"}],
           "KeySchema": [{"AttributeName": "pk", "KeyType": "HASH"}],
           "BillingMode": "PAY_PER_REQUEST"}


def md5_base64(body):
    return base64.b64encode(hashlib.md5(body).digest()).decode()


class ExportClients(TableClients):
    """Buckets, tables with recovery, exports and their objects on the class's server."""

    def s3(self):
        return self.server.client("s3", region=EAST)

    def bucket(self, name):
        self.s3().create_bucket(Bucket=name)

    def table(self, name, items=(), recovery=True):
        self.client().create_table(TableName=name, **PK_ONLY)
        self.client().get_waiter("table_exists").wait(TableName=name, WaiterConfig=WAIT)
        for item in items:
            self.client().put_item(TableName=name, Item=item)
        if recovery:
            self.client().update_continuous_backups(
                TableName=name,
                PointInTimeRecoverySpecification={"PointInTimeRecoveryEnabled": True})
        return f"arn:aws:dynamodb:{EAST}:{ACCOUNT_ID}:table/{name}"

    def export(self, arn, *extra):
        return self.aws_json("dynamodb", "export-table-to-point-in-time", "--table-arn", arn,
                             "--s3-bucket", "exp", *extra)["ExportDescription"]

    def completed_export(self, arn):
        self.client().get_waiter("export_completed").wait(ExportArn=arn, WaiterConfig=WAIT)
        return self.client().describe_export(ExportArn=arn)["ExportDescription"]

    def body(self, bucket, key):
        return self.s3().get_object(Bucket=bucket, Key=key)["Body"].read()

    def keys(self, bucket, prefix):
        listed = self.aws_json("s3api", "list-objects-v2", "--bucket", bucket, "--prefix", prefix)
        return [entry["Key"] for entry in listed.get("Contents", [])]

    def refused(self, code, message, *arguments):
        status, _, err = self.aws("dynamodb", *arguments)
        self.assertNotEqual(status, 0, arguments)
        self.assertIn(f"({code})", err)
        self.assertIn(message, err)

    def settled_export(self, arn, deadline=30):
        end = time.monotonic() + deadline
        while True:
            described = self.client().describe_export(ExportArn=arn)["ExportDescription"]
            if described["ExportStatus"] != "IN_PROGRESS":
                return described
            self.assertLess(time.monotonic(), end, described)
            time.sleep(0.1)

    def settled_import(self, arn, deadline=30):
        end = time.monotonic() + deadline
        while True:
            described = self.client().describe_import(ImportArn=arn)["ImportTableDescription"]
            if described["ImportStatus"] != "IN_PROGRESS":
                return described
            self.assertLess(time.monotonic(), end, described)
            time.sleep(0.1)


@unittest.skipUnless(shutil.which("aws") and shutil.which("openssl"),
                     "the AWS CLI or openssl is not installed")
class ExportsTest(ExportClients, ServerTestCase):

    def test_a_full_export_writes_gzip_lines_manifests_and_md5_companions(self):
        self.bucket("exp")
        items = [{"pk": {"S": "a"}, "n": {"N": "5"}}, {"pk": {"S": "b"}, "s": {"S": "x\ty"}}]
        arn = self.table("Full", items)
        started = self.export(arn, "--s3-prefix", "p")
        self.assertEqual(started["ExportStatus"], "IN_PROGRESS")
        self.assertEqual(started["ExportType"], "FULL_EXPORT")
        self.assertEqual(started["ExportTime"], started["StartTime"])
        self.assertRegex(started["ExportArn"], "^" + arn + r"/export/\d{13}-[0-9a-f]{8}$")
        export_id = started["ExportArn"].rsplit("/", 1)[1]

        done = self.completed_export(started["ExportArn"])
        self.assertEqual(done["ExportStatus"], "COMPLETED")
        self.assertEqual(done["ItemCount"], 2)
        self.assertGreater(done["BilledSizeBytes"], 0)
        folder = f"p/AWSDynamoDB/{export_id}/"
        self.assertEqual(done["ExportManifest"], folder + "manifest-summary.json")

        keys = self.keys("exp", folder)
        self.assertEqual(len(keys), 6, keys)
        data = [key for key in keys if key.endswith(".json.gz")]
        self.assertEqual(len(data), 1, keys)
        self.assertTrue(data[0].startswith(folder + "data/"), data)
        # `aws s3 cp … - | gunzip`.
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=EAST,
                   AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull)
        copied = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, "s3", "cp",
                               f"s3://exp/{data[0]}", "-"], env=env, capture_output=True,
                              timeout=120)
        self.assertEqual(copied.returncode, 0, copied.stderr)
        lines = subprocess.run(["gunzip"], input=copied.stdout, capture_output=True,
                               check=True).stdout.decode().splitlines()
        self.assertEqual(sorted((json.loads(line) for line in lines), key=json.dumps),
                         sorted(({"Item": item} for item in items), key=json.dumps), lines)

        for key in keys:
            if not key.endswith(".md5"):
                continue
            named = key[:-len(".md5")] + ".json"
            whole = subprocess.run(["openssl", "md5", "-binary"], input=self.body("exp", named),
                                   capture_output=True, check=True).stdout
            self.assertEqual(self.body("exp", key).decode(), base64.b64encode(whole).decode(),
                             key)
        summary = json.loads(self.body("exp", folder + "manifest-summary.json"))
        self.assertEqual(summary["itemCount"], 2)
        self.assertEqual(summary["exportArn"], started["ExportArn"])
        entry = json.loads(self.body("exp", folder + "manifest-files.json"))
        self.assertEqual(entry["dataFileS3Key"], data[0])
        self.assertEqual(entry["itemCount"], 2)
        self.assertEqual(entry["md5"], md5_base64(self.body("exp", data[0])))

        ion = self.completed_export(self.export(arn, "--s3-prefix", "ion", "--export-format",
                                                "ION")["ExportArn"])
        self.assertEqual(ion["ExportFormat"], "ION")
        ion_data = [key for key in self.keys("exp", "ion/") if key.endswith(".ion.gz")]
        ion_lines = gzip.decompress(self.body("exp", ion_data[0])).decode().splitlines()
        self.assertEqual(sorted(ion_lines),
                         ['$ion_1_0 {Item:{"n":5.,"pk":"a"}}',
                          '$ion_1_0 {Item:{"pk":"b","s":"x\\ty"}}'])

        # The export's data files import back into an equal table.
        imported = self.client().import_table(
            S3BucketSource={"S3Bucket": "exp", "S3KeyPrefix": folder + "data/"},
            InputFormat="DYNAMODB_JSON", InputCompressionType="GZIP",
            TableCreationParameters={"TableName": "FullAgain", **PK_ONLY})
        import_arn = imported["ImportTableDescription"]["ImportArn"]
        self.client().get_waiter("import_completed").wait(ImportArn=import_arn, WaiterConfig=WAIT)
        back = self.client().describe_import(ImportArn=import_arn)["ImportTableDescription"]
        self.assertEqual((back["ImportStatus"], back["ErrorCount"], back["ImportedItemCount"]),
                         ("COMPLETED", 0, 2))
        self.client().get_waiter("table_exists").wait(TableName="FullAgain", WaiterConfig=WAIT)
        scanned = self.client().scan(TableName="FullAgain")["Items"]
        self.assertEqual(sorted(scanned, key=json.dumps), sorted(items, key=json.dumps))

    def test_an_empty_table_exports_no_data_file_and_exports_page_by_arn(self):
        self.bucket("exp")
        arn = self.table("Empty")
        first = self.export(arn)["ExportArn"]
        second = self.export(arn)["ExportArn"]
        done = self.completed_export(first)
        self.assertEqual(done["ItemCount"], 0)
        folder = "AWSDynamoDB/" + first.rsplit("/", 1)[1] + "/"
        keys = self.keys("exp", folder)
        self.assertEqual(sorted(keys), sorted(folder + name for name in (
            "_started", "manifest-files.json", "manifest-files.md5", "manifest-summary.json",
            "manifest-summary.md5")))
        self.assertEqual(self.body("exp", folder + "manifest-files.json"), b"")
        self.assertEqual(self.body("exp", folder + "manifest-files.md5"),
                         b"1B2M2Y8AsgTpgAmY7PhCfg==")

        page = self.aws_json("dynamodb", "list-exports", "--table-arn", arn, "--max-results", "1",
                             "--no-paginate")
        self.assertEqual([s["ExportArn"] for s in page["ExportSummaries"]], [first])
        self.assertEqual(page["NextToken"], second)
        listed = self.client().list_exports(TableArn=arn, NextToken=second)
        self.assertEqual([s["ExportArn"] for s in listed["ExportSummaries"]], [second])
        self.assertNotIn("NextToken", listed)

    def test_a_csv_import_counts_a_row_it_cannot_type_as_an_error(self):
        self.bucket("imp")
        self.s3().put_object(Bucket="imp", Key="in/a.csv", Body=b"pk,n\na,1\nb,x\n")
        parameters = json.dumps({
            "TableName": "FromCsv", "BillingMode": "PAY_PER_REQUEST",
            "AttributeDefinitions": [{"AttributeName": "pk", "AttributeType": "S"},
                                     {"AttributeName": "n", "AttributeType": "N"}],
            "KeySchema": [{"AttributeName": "pk", "KeyType": "HASH"},
                          {"AttributeName": "n", "KeyType": "RANGE"}]})
        started = self.aws_json("dynamodb", "import-table", "--s3-bucket-source",
                                "S3Bucket=imp,S3KeyPrefix=in/", "--input-format", "CSV",
                                "--table-creation-parameters", parameters)["ImportTableDescription"]
        self.assertEqual(started["ImportStatus"], "IN_PROGRESS")
        self.assertEqual(started["ProcessedItemCount"], 0)
        self.assertEqual(started["TableArn"], f"arn:aws:dynamodb:{EAST}:{ACCOUNT_ID}:table/FromCsv")
        self.client().get_waiter("import_completed").wait(ImportArn=started["ImportArn"],
                                                          WaiterConfig=WAIT)
        done = self.client().describe_import(ImportArn=started["ImportArn"])["ImportTableDescription"]
        self.assertEqual((done["ProcessedItemCount"], done["ImportedItemCount"],
                          done["ErrorCount"]), (2, 1, 1))
        self.assertEqual(done["ProcessedSizeBytes"], len(b"pk,n\na,1\nb,x\n"))
        self.assertIn("TableId", done)
        self.client().get_waiter("table_exists").wait(TableName="FromCsv", WaiterConfig=WAIT)
        scanned = self.aws_json("dynamodb", "scan", "--table-name", "FromCsv")["Items"]
        self.assertEqual(scanned, [{"pk": {"S": "a"}, "n": {"N": "1"}}])
        listed = self.client().list_imports()["ImportSummaryList"]
        self.assertIn(started["ImportArn"], [s["ImportArn"] for s in listed])


if __name__ == "__main__":
    unittest.main()
