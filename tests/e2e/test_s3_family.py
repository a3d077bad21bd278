"""The S3-family codec as the SDKs meet it: boto3 calls of S3 Tables, S3 Vectors, S3 Files and S3
on Outposts decoded and answered through the test-only family_echo driver, and S3 Control
replies parsed back by botocore's own parser."""

import json
import os
import subprocess
import unittest

import botocore.parsers
import botocore.session

from harness import ACCOUNT_ID, BUILD_DIR, Server, ServerTestCase

DRIVER = os.path.join(BUILD_DIR, "drivers", "family_echo")
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "src", "routes", "s3family", "testdata")
TABLE_BUCKET = f"arn:aws:s3tables:us-east-1:{ACCOUNT_ID}:bucket/tb1"


class FamilyEcho(ServerTestCase):
    """boto3 against family_echo."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(executable=DRIVER)
        try:
            cls.server.start()
        except BaseException:
            cls.server.close()
            raise

    def test_create_table_bucket_returns_the_arn_built_from_its_name(self):
        reply = self.server.client("s3tables").create_table_bucket(name="tb1")
        self.assertEqual(reply["arn"], TABLE_BUCKET)
        self.assertEqual(reply["ResponseMetadata"]["HTTPStatusCode"], 200)
        self.assertTrue(reply["ResponseMetadata"]["RequestId"])

    def test_table_bucket_policy_reaches_its_operation_with_the_arn_label(self):
        reply = self.server.client("s3tables").get_table_bucket_policy(tableBucketARN=TABLE_BUCKET)
        self.assertEqual(json.loads(reply["resourcePolicy"]),
                         {"operation": "GetTableBucketPolicy",
                          "input": {"tableBucketARN": TABLE_BUCKET}})

    def test_list_namespaces_decodes_the_integer(self):
        reply = self.server.client("s3tables").list_namespaces(tableBucketARN=TABLE_BUCKET,
                                                               maxNamespaces=5)
        self.assertEqual(json.loads(reply["continuationToken"]),
                         {"operation": "ListNamespaces",
                          "input": {"tableBucketARN": TABLE_BUCKET, "maxNamespaces": 5}})

    def test_vectors_json_body_round_trip(self):
        reply = self.server.client("s3vectors").list_vector_buckets(maxResults=3, prefix="p")
        self.assertEqual(json.loads(reply["nextToken"]),
                         {"operation": "ListVectorBuckets",
                          "input": {"maxResults": 3, "prefix": "p"}})

    def test_files_and_outposts_round_trip(self):
        files = self.server.client("s3files").list_file_systems(bucket="b1", maxResults=2)
        self.assertEqual(json.loads(files["nextToken"])["input"], {"bucket": "b1", "maxResults": 2})
        outposts = self.server.client("s3outposts").list_endpoints()
        self.assertEqual(json.loads(outposts["NextToken"]),
                         {"operation": "ListEndpoints", "input": {}})

    def curl(self, path):
        result = subprocess.run(
            ["curl", "-sS", "--aws-sigv4", "aws:amz:us-east-1:s3tables",
             "-u", "AKIDEXAMPLE:wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
             "-D", "-", self.server.endpoint + path],
            capture_output=True, timeout=60, check=True)
        head, _, body = result.stdout.decode("utf-8").partition("\r\n\r\n")
        return int(head.split()[1]), body

    def test_refused_query_parameters_answer_the_s3_error(self):
        for path in ("/buckets?undeclared=1",
                     "/buckets?X-Amz-Date=20261217T000000Z&x-amz-date=20261217T000000Z"):
            with self.subTest(path=path):
                status, body = self.curl(path)
                self.assertEqual(status, 400)
                self.assertIn("<Code>InvalidRequest</Code>", body)
                self.assertIn("<Message>Invalid S3 family request</Message>", body)
        status, body = self.curl("/buckets?maxBuckets=2")
        self.assertEqual(status, 200, body)


class ControlRepliesParsedByBotocore(unittest.TestCase):
    """S3 Control replies, encoded by the driver, as botocore's rest-xml parser reads them."""

    model = botocore.session.get_session().get_service_model("s3control")

    def parse(self, operation, output):
        result = subprocess.run([DRIVER, "encode", "s3control", operation, json.dumps(output)],
                                capture_output=True, timeout=60, check=True)
        reply = json.loads(result.stdout)
        parser = botocore.parsers.create_parser("rest-xml")
        parsed = parser.parse({"status_code": reply["status"], "headers": reply["headers"],
                               "body": reply["body"].encode()},
                              self.model.operation_model(operation).output_shape)
        return reply, parsed

    def test_get_access_point(self):
        reply, parsed = self.parse("GetAccessPoint", {"Name": "ap1", "Bucket": "b1",
                                                      "NetworkOrigin": "Internet"})
        self.assertEqual(reply["status"], 200)
        self.assertEqual((parsed["Name"], parsed["Bucket"], parsed["NetworkOrigin"]),
                         ("ap1", "b1", "Internet"))

    def test_list_storage_lens_configurations_flattened(self):
        entries = [{"Id": "a", "StorageLensArn": "arn:a", "HomeRegion": "us-east-1"},
                   {"Id": "b", "StorageLensArn": "arn:b", "HomeRegion": "us-west-2"}]
        _, parsed = self.parse("ListStorageLensConfigurations",
                               {"StorageLensConfigurationList": entries, "NextToken": "t"})
        self.assertEqual(parsed["StorageLensConfigurationList"], entries)
        self.assertEqual(parsed["NextToken"], "t")

    def test_delete_bucket_tagging_is_204(self):
        reply = json.loads(subprocess.run(
            [DRIVER, "encode", "s3control", "DeleteBucketTagging", "{}"],
            capture_output=True, timeout=60, check=True).stdout)
        self.assertEqual(reply["status"], 204)

    def test_create_bucket_location_header(self):
        reply, parsed = self.parse("CreateBucket", {"Location": "/b1", "BucketArn": "arn:b1"})
        self.assertEqual(reply["headers"]["Location"], "/b1")
        self.assertNotIn("<Location>", reply["body"])
        self.assertEqual((parsed["Location"], parsed["BucketArn"]), ("/b1", "arn:b1"))


class BotocoreFixtures(unittest.TestCase):
    """The serialized requests that the unit tests decode are what botocore still writes."""

    def test_fixtures_match_botocore(self):
        import sys
        sys.path.insert(0, FIXTURES)
        try:
            import botocore_requests
        finally:
            sys.path.pop(0)
        with open(os.path.join(FIXTURES, "botocore_requests.json")) as kept:
            self.assertEqual(json.load(kept), botocore_requests.fixtures())


if __name__ == "__main__":
    unittest.main()
