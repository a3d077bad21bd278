"""The DynamoDB endpoint end to end: the AWS CLI and boto3 reach it on AWS JSON 1.0, the account
limits and endpoints are answered, table requests are decoded with AWS's validation wording, and
every reply carries an `x-amz-crc32` that botocore checks.

Requests a client would refuse to send (a foreign target, a malformed body) are signed with
botocore's SigV4Auth and sent raw.
"""

import json
import os
import shutil
import sys
import unittest
import zlib

import boto3
import botocore
import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import REGIONS, ServerTestCase
import warm_cli

NULL_KEY_SCHEMA = ("Value null at 'keySchema' failed to satisfy constraint: "
                   "Member must not be null")
NULL_DEFINITIONS = ("Value null at 'attributeDefinitions' failed to satisfy constraint: "
                    "Member must not be null")


class DynamoDbEndpointTest(ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cli = warm_cli.run(["aws", "--version"], capture_output=True, text=True) \
            if shutil.which("aws") else None
        print(f"boto3 {boto3.__version__}, botocore {botocore.__version__}, "
              f"{(cli.stdout or cli.stderr).strip() if cli else 'no AWS CLI'}", file=sys.stderr)

    def aws(self, *arguments):
        """The AWS CLI against the server; (exit status, standard output, standard error)."""
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=REGIONS[0],
                   AWS_MAX_ATTEMPTS="1", AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull)
        done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, *arguments],
                            env=env, capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def unchecked(self):
        """boto3 that sends what its own validation would refuse."""
        return self.server.client("dynamodb", parameter_validation=False)

    def raw(self, target, body):
        """A POST signed for DynamoDB; (status, lower-case headers, body bytes)."""
        headers = {"content-type": "application/x-amz-json-1.0"}
        if target is not None:
            headers["x-amz-target"] = target
        request = botocore.awsrequest.AWSRequest(method="POST", url=self.server.endpoint + "/",
                                                 data=body, headers=headers)
        botocore.auth.SigV4Auth(
            botocore.credentials.Credentials(self.server.access_key, self.server.secret_key),
            "dynamodb", REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        status, replied, payload = self.server.request("POST", "/", body=prepared.body or None,
                                                       headers=dict(prepared.headers))
        self.assertEqual(replied.get("x-amz-crc32"), str(zlib.crc32(payload)), payload)
        return status, replied, payload

    def refusal(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        return caught.exception.response["Error"]

    @unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
    def test_cli_limits_endpoints_and_tables(self):
        status, out, err = self.aws("dynamodb", "describe-limits")
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(out), {"AccountMaxReadCapacityUnits": 80000,
                                           "AccountMaxWriteCapacityUnits": 80000,
                                           "TableMaxReadCapacityUnits": 40000,
                                           "TableMaxWriteCapacityUnits": 40000})
        status, out, err = self.aws("dynamodb", "describe-endpoints")
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(out), {"Endpoints": [
            {"Address": f"127.0.0.1:{self.server.port}", "CachePeriodInMinutes": 1440}]})
        status, out, err = self.aws("dynamodb", "list-tables")
        self.assertEqual(status, 0, err)
        self.assertIsInstance(json.loads(out)["TableNames"], list)

    def test_boto3_create_table_validation(self):
        dynamodb = self.unchecked()
        cases = [
            ({"TableName": "Music"},
             f"2 validation errors detected: {NULL_KEY_SCHEMA}; {NULL_DEFINITIONS}"),
            ({"TableName": "ab", "KeySchema": [{"AttributeName": "a", "KeyType": "HASH"}],
              "AttributeDefinitions": [{"AttributeName": "a", "AttributeType": "S"}]},
             "1 validation error detected: Value 'ab' at 'tableName' failed to satisfy "
             "constraint: Member must have length greater than or equal to 3"),
            ({"TableName": "Music", "KeySchema": [{"AttributeName": "a", "KeyType": "HASH"}],
              "AttributeDefinitions": [{"AttributeName": "a", "AttributeType": "s"}]},
             "1 validation error detected: Value 's' at "
             "'attributeDefinitions.1.member.attributeType' failed to satisfy constraint: "
             "Member must satisfy enum value set: [B, N, S]"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                error = self.refusal(lambda: dynamodb.create_table(**arguments))
                self.assertEqual(error, {"Code": "ValidationException", "Message": message})
        # A request that decodes whole reaches the table service.
        created = dynamodb.create_table(
            TableName="Music", KeySchema=[{"AttributeName": "a", "KeyType": "HASH"}],
            AttributeDefinitions=[{"AttributeName": "a", "AttributeType": "S"}],
            BillingMode="PAY_PER_REQUEST")
        self.assertEqual(created["TableDescription"]["TableStatus"], "CREATING")
        # botocore checked x-amz-crc32 on every reply above (a mismatch raises before parsing);
        # the limits reply passes the same check.
        self.assertEqual(dynamodb.describe_limits()["TableMaxReadCapacityUnits"], 40000)

    def test_raw_targets(self):
        service = "com.amazon.coral.service#"
        cases = [
            # (target, body, status, error type, __type, message)
            ("DynamoDB_20120810.Nope", b"{", 400, "SerializationException",
             service + "SerializationException", "Malformed JSON request body"),
            ("DynamoDB_20120810.Nope", b"{}", 400, "UnknownOperationException",
             service + "UnknownOperationException", ""),
            ("DynamoDB_20120810.ListTables", b"[]", 400, "SerializationException",
             service + "SerializationException", "Start of list found where not expected"),
            # A foreign prefix is answered without reading the body.
            ("dynamodb_20120810.ListTables", b"{", 400, "UnknownOperationException",
             service + "UnknownOperationException", ""),
            (None, b"{", 400, "UnknownOperationException",
             service + "UnknownOperationException", ""),
            ("DynamoDB_20120810", b"{}", 400, "UnknownOperationException",
             service + "UnknownOperationException", ""),
            # Streams names belong to their own API.
            ("DynamoDB_20120810.DescribeStream", b"{}", 400, "UnknownOperationException",
             service + "UnknownOperationException", ""),
            ("DynamoDBStreams_20120810.ListStreams", b'{"Limit": 101}', 400,
             "ValidationException", "com.amazon.coral.validate#ValidationException",
             "1 validation error detected: Value '101' at 'limit' failed to satisfy constraint: "
             "Member must have value less than or equal to 100"),
            ("DynamoDB_20120810.ListTables", b'{"Limit": 0}', 400, "ValidationException",
             "com.amazon.coral.validate#ValidationException",
             "1 validation error detected: Value '0' at 'limit' failed to satisfy constraint: "
             "Member must have value greater than or equal to 1"),
        ]
        for target, body, status, code, type_name, message in cases:
            with self.subTest(target=target, body=body):
                got, headers, payload = self.raw(target, body)
                self.assertEqual(got, status, payload)
                self.assertEqual(headers.get("x-amzn-errortype"), code)
                self.assertEqual(headers.get("content-type"), "application/x-amz-json-1.0")
                self.assertEqual(json.loads(payload), {"__type": type_name, "message": message})
        # An empty body is valid input: ListTables decodes it and reaches its service.
        got, headers, payload = self.raw("DynamoDB_20120810.ListTables", b"")
        self.assertEqual(got, 200, payload)
        self.assertIsInstance(json.loads(payload)["TableNames"], list)
        got, headers, payload = self.raw("DynamoDB_20120810.Nope", b"{}")
        self.assertEqual(payload,
                         b'{"__type":"com.amazon.coral.service#UnknownOperationException",'
                         b'"message":""}')
        got, headers, payload = self.raw("DynamoDB_20120810.DescribeLimits", b'{"x": [1]}')
        self.assertEqual((got, payload),
                         (200, b'{"AccountMaxReadCapacityUnits":80000,'
                               b'"AccountMaxWriteCapacityUnits":80000,'
                               b'"TableMaxReadCapacityUnits":40000,'
                               b'"TableMaxWriteCapacityUnits":40000}'))
        self.assertTrue(headers.get("x-amzn-requestid"))


if __name__ == "__main__":
    unittest.main()
